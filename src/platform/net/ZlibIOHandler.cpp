/*
 * Deflates outgoing bytes into the wrapped handler and inflates what that handler delivers. The
 * two directions share no zlib state: Write works on _outrec and _outbuf, Read on _inrec, _inbuf
 * and _outputPending. Both zlib records last from constructor to destructor, so each call
 * continues the stream where the previous one stopped. Failures of zlib surface as exceptions,
 * ECompressionError when sending and EDecompressionError when receiving.
 */
#include "platform/net/ZlibIOHandler.h"

#include "platform/net/NetError.h"

#include <algorithm>
#include <climits>

namespace vx {

namespace {

// Throws on negative zlib codes and passes the others through. Z_BUF_ERROR is negative too, so a
// caller that tolerates it must test for it first.
int CCheck(int result)
{
    if (result < 0)
        throw ECompressionError();
    return result;
}

int DCheck(int result)
{
    if (result < 0)
        throw EDecompressionError();
    return result;
}

} // namespace

TZlibIOHandler::TZlibIOHandler(std::unique_ptr<IOHandler> wrapped)
    : _wrapped(std::move(wrapped)), _inbuf(kBufferSize), _outbuf(kBufferSize)
{
    CCheck(deflateInit(&_outrec, Z_DEFAULT_COMPRESSION));
    // The destructor does not run when a constructor throws, so the deflate state made above is
    // freed here.
    if (inflateInit(&_inrec) != Z_OK) {
        deflateEnd(&_outrec);
        throw EDecompressionError();
    }
}

TZlibIOHandler::~TZlibIOHandler()
{
    deflateEnd(&_outrec);
    inflateEnd(&_inrec);
}

void TZlibIOHandler::Write(std::string_view data)
{
    // zlib's next_in is not const; it only reads through it.
    _outrec.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    _outrec.next_out = _outbuf.data();
    _outrec.avail_out = static_cast<uInt>(_outbuf.size());
    const auto drain = [this] {
        const std::size_t n = _outbuf.size() - _outrec.avail_out;
        if (n > 0)
            _wrapped->Write(std::string_view(reinterpret_cast<const char*>(_outbuf.data()), n));
        _outrec.next_out = _outbuf.data();
        _outrec.avail_out = static_cast<uInt>(_outbuf.size());
    };
    std::size_t left = data.size();
    while (left > 0) {
        // avail_in is a uInt, so data longer than UINT_MAX goes in by several pieces.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
        _outrec.avail_in = chunk;
        while (_outrec.avail_in > 0) {
            CCheck(deflate(&_outrec, Z_NO_FLUSH));
            if (_outrec.avail_out == 0)
                drain();
        }
        left -= chunk;
    }
    // Flush until zlib leaves room in the buffer: then all of it is out.
    for (;;) {
        const int r = deflate(&_outrec, Z_SYNC_FLUSH);
        // Z_BUF_ERROR says only that no progress was possible, for example with nothing left to
        // flush; the stream stays usable.
        if (r != Z_BUF_ERROR)
            CCheck(r);
        if (_outrec.avail_out != 0)
            break;
        drain();
    }
    drain();
}

// If one compressed read inflates to 25 bytes and the caller offers 10 at a time, the calls return
// 10, 10 and 5; _outputPending lets zlib hand out what it holds before the wrapped handler is read
// again.
std::size_t TZlibIOHandler::Read(char* buffer, std::size_t size)
{
    if (size == 0)
        return 0;
    _inrec.next_out = reinterpret_cast<Bytef*>(buffer);
    _inrec.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    const uInt room = _inrec.avail_out;
    for (;;) {
        // Read only when zlib has neither input nor output waiting.
        if (_inrec.avail_in == 0 && !_outputPending) {
            const std::size_t n = _wrapped->Read(reinterpret_cast<char*>(_inbuf.data()), _inbuf.size());
            if (n == 0)
                return 0;
            _inrec.next_in = _inbuf.data();
            _inrec.avail_in = static_cast<uInt>(n);
        }
        const int r = inflate(&_inrec, Z_SYNC_FLUSH);
        const std::size_t produced = room - _inrec.avail_out;
        _outputPending = _inrec.avail_out == 0;
        if (r == Z_STREAM_END) {
            // The peer began a new zlib stream; what follows stays pending.
            DCheck(inflateReset(&_inrec));
            _outputPending = false;
            if (produced > 0)
                return produced;
            continue;
        }
        if (r == Z_BUF_ERROR && _inrec.avail_in == 0) {
            // Nothing held back after all: wait for input.
            _outputPending = false;
            if (produced > 0)
                return produced;
            continue;
        }
        if (r != Z_OK)
            throw EDecompressionError();
        if (_inrec.avail_out == 0)
            return produced;
        if (_inrec.avail_in == 0) {
            _outputPending = false;
            if (produced > 0)
                return produced;
        }
    }
}

void TZlibIOHandler::Close() noexcept { _wrapped->Close(); }

} // namespace vx
