// The login frame's world for a test: program and data folders with saved
// logins and a deployed System.dat, the skin module (and with it the
// configuration), and the boxes the frame shows, recorded and answered.
#pragma once

#include "../skin/SkinFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/core/UserFolder.h"
#include "kelvo/skin/ModSkin.h"

#include <QAbstractButton>

#include <memory>
#include <ostream>
#include <string>
#include <variant>

// Qt texts in test messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vxtest {

class LoginFixture : public SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        // Confirmations get the answer the test chose; other boxes are closed.
        QObject::disconnect(&boxWatch, &QTimer::timeout, nullptr, nullptr);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes.push_back({box->windowTitle(), box->text(), box->icon()});
            QAbstractButton* answer = box->button(confirm ? QMessageBox::Ok : QMessageBox::Cancel);
            (answer ? answer : box->button(QMessageBox::Ok))->click();
        });
    }
    void TearDown() override
    {
        skin.reset();
        SkinFixture::TearDown();
    }

    // A saved login an earlier run left: its folder and LastLogin.ini.
    void SavedLogin(const std::string& key, const std::string& name, const std::string& lastTime)
    {
        WriteFile(vx::host::ConfigDataPath + key + "/LastLogin.ini",
                  "[Login]\nLastTime=" + lastTime + "\nLoginName=" + name + "\nUserNameList=" + name + "\n");
    }

    // The deployment's System.dat with these keys.
    void DeploySystem(std::initializer_list<std::pair<const char16_t*, std::variant<std::int32_t, const char16_t*>>> keys)
    {
        const vx::ComPtr<vx::IVxConfigData> store = vx::host::OpenConfigData(vx::host::SystemConfigFile, {});
        ASSERT_TRUE(store);
        for (const auto& [key, value] : keys) {
            vx::ComPtr<vx::IVxConfigData> node;
            ASSERT_EQ(store->GetChildItem(vx::Variant(vx::WideString(key)), node.ReleaseAndGetAddressOf()), vx::S_OK);
            if (const auto* number = std::get_if<std::int32_t>(&value))
                ASSERT_EQ(node->Set_LongValue(*number), vx::S_OK);
            else
                ASSERT_EQ(node->Set_StringValue(std::get<const char16_t*>(value)), vx::S_OK);
        }
        ASSERT_EQ(store->Save(), vx::S_OK);
    }

    // A key of a user's User.dat as it is on disk (decrypted); empty when missing.
    vx::WideString StoredUserKey(const vx::WideString& user, const vx::host::TStringKey& key)
    {
        const vx::ComPtr<vx::IVxConfigData> store = vx::host::OpenConfigData(
            vx::host::GetUserFolder(user) + "/User.dat",
            vx::host::ReadSecret(vx::host::kUserConfigPasswordName, vx::host::kUserConfigPasswordDefault),
            vx::host::TConfigOpenMode::ReadOnly);
        vx::ComPtr<vx::IVxConfigData> node;
        vx::WideString value;
        if (store && vx::Succeeded(store->GetChildItem(vx::Variant(vx::WideString(key.Key)),
                                                       node.ReleaseAndGetAddressOf())))
            (void)node->Get_StringValue(&value);
        return value;
    }

    // The skin module and the configuration it owns, over what the folders hold now.
    void StartSkin() { skin = std::make_unique<vx::host::TmodSkin>(std::make_unique<FakeRoster>()); }
    vx::host::TVxConfigData& config() { return *vx::host::GlobalConfigData(); }

    bool confirm = true;
    std::unique_ptr<vx::host::TmodSkin> skin;
};

} // namespace vxtest
