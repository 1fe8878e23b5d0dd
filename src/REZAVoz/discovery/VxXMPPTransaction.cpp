#include "REZAVoz/discovery/VxXMPPTransaction.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"

namespace vx {

namespace {

constexpr int kRequestSeconds = 30;

} // namespace

const TXMLTag* FindDataForm(const TXMLTag& tag)
{
    // Wherever the entity put it: under the query, or deeper (pub-sub
    // configuration answers nest it under their own elements).
    for (const TXMLTag* x : tag.QueryRecursiveTags(u"x", false))
        if (x->AttributeView(u"xmlns") == u"jabber:x:data")
            return x;
    return nullptr;
}

TVxXMPPTransaction::TVxXMPPTransaction() : FDataForm(MakeCom<TVxXMPPDataForm>()) {}

void TVxXMPPTransaction::StartRequest(const WideString& iqType, std::unique_ptr<TXMLTag> form)
{
    SendRequest(iqType, std::move(form), true);
}

void TVxXMPPTransaction::SendRequest(const WideString& iqType, std::unique_ptr<TXMLTag> form, bool tracked)
{
    if (!MainSession)
        throw Exception("The XMPP core session does not exist");
    TSignalEvent callback = [](const std::string&, TXMLTag*) {};
    if (tracked) {
        FState = XMPPrsWaiting;
        // Alive until the request has been answered, timed out or dropped.
        ComPtr<TVxXMPPTransaction> self(this);
        callback = [self](const std::string& event, TXMLTag* tag) { self->ItemsCallback(event, tag); };
    }
    auto iq = std::make_unique<TJabberIQ>(
        *MainSession, kRequestSeconds,
        TSignalMethod<TSignalEvent>(std::move(callback), "TVxXMPPTransaction", "ItemsCallback"),
        MainSession->generateID());
    iq->iqType = iqType;
    iq->toJid = JID;
    iq->setNamespace(NameSpace);
    if (!QueryTagName.empty()) {
        auto renamed = std::make_unique<TXMLTag>(QueryTagName);
        iq->RemoveTag(iq->qTag);
        iq->qTag = iq->AddTag(std::move(renamed));
    }
    TXMLTag* parent = FQuerySubTag ? iq->qTag->AddTag(std::make_unique<TXMLTag>(*FQuerySubTag)) : iq->qTag;
    if (form)
        parent->AddTag(std::move(form));
    TJabberIQ::Send(std::move(iq));
}

void TVxXMPPTransaction::ItemsCallback(const std::string& event, TXMLTag* tag)
{
    if (event != "xml" || !tag) {
        FErrorText.clear();
        FState = XMPPrsFaild;
        return;
    }
    if (WideSameText(tag->AttributeView(u"type"), u"error")) {
        const TXMLTag* error = tag->GetFirstTag(u"error");
        FErrorText = error ? error->GetBasicText(u"text") : WideString();
        if (error && FErrorText.empty())
            if (const TXMLTag* condition = error->ChildTags().GetTag(0))
                FErrorText = WideString(condition->Name());
        FState = XMPPrsFaild;
        return;
    }
    FErrorText.clear();
    FState = XMPPrsComplete;
    if (const TXMLTag* form = FindDataForm(*tag))
        FDataForm->SetDataFormTag(*form);
}

HRESULT TVxXMPPTransaction::Commit()
{
    return SafeCall([&] {
        // A failed request may be committed again; only one is outstanding at a time.
        if (FState == XMPPrsWaiting)
            RaiseHResult(XMPP_E_COMMIT_FAILED);
        // A password goes out only encrypted, unless the user allowed plain text.
        if (FDataForm->HasPrivateValue() && MainSession && !MainSession->PasswordMayTravel())
            RaiseHResult(XMPP_E_PLAIN_PASSWORD);
        FDataForm->Set_FormType(XMPPdftSubmit);
        const TVxXMPPDataFormType type = FDataForm->FormType();
        const WideString iqType = type == XMPPdftForm || type == XMPPdftResult ? u"get" : u"set";
        StartRequest(iqType, FDataForm->GetDataFormTag());
    });
}

HRESULT TVxXMPPTransaction::Cancel()
{
    return SafeCall([&] {
        FDataForm->Set_FormType(XMPPdftCancel);
        // The entity learns that the user gave up (a form of type "cancel").
        // Its answer changes nothing: the state stays, and the form may
        // still be committed.
        if (FDataForm->HasForm() && FState != XMPPrsWaiting && MainSession && MainSession->GetActive()) {
            auto form = std::make_unique<TXMLTag>(u"x");
            form->setAttribute(u"xmlns", u"jabber:x:data");
            form->setAttribute(u"type", u"cancel");
            SendRequest(u"set", std::move(form), false);
        }
    });
}

HRESULT TVxXMPPTransaction::Get_DataForm(IVxXMPPDataForm** result)
{
    return ComPtr<IVxXMPPDataForm>(FDataForm).CopyTo(result);
}

HRESULT TVxXMPPTransaction::Get_State(TVxXMPPTransactionState* result)
{
    return SafeCall([&] { *result = FState; });
}

} // namespace vx
