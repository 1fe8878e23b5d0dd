#include "REZAVoz/oxel/stream/ParseThread.h"

#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/UnhandledException.h"

namespace vx {

TParseThread::TParseThread(TXMLStream* stream, WideString rootName, std::size_t maxStanza)
    : _stream(stream), _root_tag(rootName), cutter_(std::move(rootName), maxStanza),
      _tag_parser(std::make_unique<TXMLTagParser>())
{
}

TParseThread::~TParseThread() = default;

bool TParseThread::Push(WideStringView text)
{
    if (resetParser_.exchange(false))
        _tag_parser = std::make_unique<TXMLTagParser>();
    const TStreamCutter::Result result = cutter_.Push(text);
    for (const WideString& fragment : result.fragments) {
        if (Terminated() || !Attached())
            return false;
        ParseTags(fragment);
    }
    if (!result.error.empty())
        throw EXMLStream(result.error);
    if (result.streamEnded) {
        SetErrorText("The server ended the stream");
        doMessage(WM_COMMERROR);
        return false;
    }
    return true;
}

void TParseThread::ParseTags(WideStringView fragment)
{
    _tag_parser->ParseString(fragment, _root_tag);
    // Too deep, or not XML names: the stream is broken, not just one stanza.
    if (_tag_parser->Rejected() > 0)
        throw EXMLStream("Element nested too deep or badly named");
    while (std::unique_ptr<TXMLTag> tag = _tag_parser->popTag()) {
        WideString text = tag->XML();
        {
            std::lock_guard lock(_lock);
            _domstack.push_back(std::move(tag));
        }
        Debug(text);
        doMessage(WM_XML);
    }
}

std::unique_ptr<TXMLTag> TParseThread::GetTag()
{
    std::lock_guard lock(_lock);
    if (_domstack.empty())
        return nullptr;
    std::unique_ptr<TXMLTag> tag = std::move(_domstack.front());
    _domstack.pop_front();
    return tag;
}

WideString TParseThread::GetData()
{
    std::lock_guard lock(_lock);
    if (_indata.empty())
        return {};
    WideString text = std::move(_indata.front());
    _indata.pop_front();
    return text;
}

void TParseThread::Debug(const WideString& text)
{
    {
        std::lock_guard lock(_lock);
        _indata.push_back(text);
    }
    doMessage(WM_SOCKET);
}

void TParseThread::doMessage(int code)
{
    {
        std::lock_guard lock(streamLock_);
        if (!_stream || !_stream->Active())
            return;
        if (_stream->Connected()) {
            PostMessage(_stream->Handle(), WM_JABBER, 0, code);
            return;
        }
    }
    // The main thread handles it while this thread waits; there the stream
    // cannot go away between the test and the call.
    Synchronize([this, code] { Dispatch(code, true); });
}

void TParseThread::doMessageSync(int code) { Dispatch(code, false); }

void TParseThread::Dispatch(int code, bool activeTest)
{
    TXMLStream* stream;
    {
        std::lock_guard lock(streamLock_);
        stream = _stream;
    }
    if (!stream || (activeTest && !stream->Active()))
        return;
    if (stream->Connected()) {
        PostMessage(stream->Handle(), WM_JABBER, 0, code);
        return;
    }
    TJabberMsg msg{WM_JABBER, code};
    try {
        stream->JabberMessage(msg);
    } catch (...) {
        // As for a posted message: a listener's failure is not the reader's.
        HandleException(std::current_exception());
    }
}

void TParseThread::DetachStream()
{
    std::lock_guard lock(streamLock_);
    _stream = nullptr;
}

bool TParseThread::Attached() const
{
    std::lock_guard lock(streamLock_);
    return _stream != nullptr;
}

std::string TParseThread::ErrorText() const
{
    std::lock_guard lock(_lock);
    return errorText_;
}

void TParseThread::SetErrorText(std::string text)
{
    std::lock_guard lock(_lock);
    errorText_ = std::move(text);
}

} // namespace vx
