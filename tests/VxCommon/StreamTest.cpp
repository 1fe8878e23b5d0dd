/*
 * Checks one stream class over its two kinds of storage, memory and a file, through the same
 * interface. Small helpers write, read and query a stream while checking each result code, and
 * most expectations then follow the position from call to call. Copying and cloning start at the
 * source's current position and move it, so tests set it again where they need to. A made-up
 * source that implements only Read tests how copying behaves with huge requests and with wrong
 * byte counts.
 */
#include "VxCommon/VxStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace vx;

namespace {

// The cast is needed because Write takes a pointer to non-const data. A failed assertion leaves
// only this helper, and the calling test carries on.
void WriteText(IVxStream* s, std::string_view text)
{
    std::int64_t written = -1;
    ASSERT_EQ(s->Write(const_cast<char*>(text.data()), static_cast<std::int64_t>(text.size()), &written), S_OK);
    ASSERT_EQ(written, static_cast<std::int64_t>(text.size()));
}

// Allocates the full count first and then cuts the string to the bytes delivered, so a short read
// shows up as a shorter result. Callers should keep the count small.
std::string ReadText(IVxStream* s, std::int64_t count)
{
    std::string out(static_cast<size_t>(count), '\0');
    std::int64_t n = -1;
    EXPECT_EQ(s->Read(out.data(), count, &n), S_OK);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::int64_t PositionOf(IVxStream* s)
{
    std::int64_t p = -1;
    EXPECT_EQ(s->Get_Position(&p), S_OK);
    return p;
}

std::int64_t SizeOf(IVxStream* s)
{
    std::int64_t n = -1;
    EXPECT_EQ(s->Get_Size(&n), S_OK);
    return n;
}

// Opens in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A source that hands out `total` bytes of 'z' and counts the bytes asked per read.
class TEndlessSource : public VxImplements<TVxDispatchObject, IVxStream> {
public:
    explicit TEndlessSource(std::int64_t total) : left_(total) {}
    std::int64_t largestRead = 0;
    // Added only to reads that deliver something, so the end of the data is still reported as 0
    // and a copy loop can stop.
    std::int64_t overclaim = 0; // reported beyond what was read, as a faulty source might

    HRESULT Read(void* addr, std::int64_t count, std::int64_t* result) override
    {
        // Keeps the largest request seen, from which the test learns the chunk size that Copy
        // uses.
        largestRead = std::max(largestRead, count);
        const std::int64_t n = std::min(count, left_);
        std::memset(addr, 'z', static_cast<size_t>(n));
        left_ -= n;
        *result = n > 0 ? n + overclaim : 0;
        return S_OK;
    }
    // The remaining members all fail, so a copy from this source works only if it needs nothing
    // but Read, not even the size.
    HRESULT Clear() override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t, TVxSeekOrigin) override { return E_NOTIMPL; }
    HRESULT Write(void*, std::int64_t, std::int64_t*) override { return E_NOTIMPL; }
    HRESULT Clone(IVxStream**) override { return E_NOTIMPL; }
    HRESULT Copy(IVxStream*, std::int64_t) override { return E_NOTIMPL; }
    HRESULT SaveToFile(const WideString&) override { return E_NOTIMPL; }
    HRESULT LoadFromFile(const WideString&) override { return E_NOTIMPL; }
    HRESULT Get_Size(std::int64_t*) override { return E_NOTIMPL; }
    HRESULT Set_Size(std::int64_t) override { return E_NOTIMPL; }
    HRESULT Get_Position(std::int64_t*) override { return E_NOTIMPL; }
    HRESULT Set_Position(std::int64_t) override { return E_NOTIMPL; }

private:
    std::int64_t left_;
};

} // namespace

TEST(Stream, ReadWriteSeekAndSizeOnMemory)
{
    auto s = MakeCom<TVxStream>();
    WriteText(s.Get(), "hello world");
    EXPECT_EQ(PositionOf(s.Get()), 11);
    EXPECT_EQ(s->Seek(0, VxsoBeginning), S_OK);
    EXPECT_EQ(ReadText(s.Get(), 5), "hello");
    // Skips the space: the position goes from 5 to 6, which leaves the five bytes of "world".
    EXPECT_EQ(s->Seek(1, VxsoCurrent), S_OK);
    EXPECT_EQ(ReadText(s.Get(), 100), "world"); // short read at the end
    EXPECT_EQ(ReadText(s.Get(), 1), "");
    // Five back from the end at 11 is 6, so two bytes give "wo".
    EXPECT_EQ(s->Seek(-5, VxsoEnd), S_OK);
    EXPECT_EQ(ReadText(s.Get(), 2), "wo");

    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(s->Set_Position(13), S_OK);
    WriteText(s.Get(), "!");
    EXPECT_EQ(SizeOf(s.Get()), 14);
    // The text ends at 11 and the write starts at 13, so bytes 11 and 12 are zero. The explicit
    // length 14 is needed because the view would otherwise stop at the first zero.
    EXPECT_EQ(s->Memory(), std::string_view("hello world\0\0!", 14));

    // Shrinking pulls the position back to the new end.
    EXPECT_EQ(s->Set_Size(5), S_OK);
    EXPECT_EQ(PositionOf(s.Get()), 5);
    EXPECT_EQ(s->Set_Size(-1), E_INVALIDARG);
    // The size is 5, so this would land at -1. Refused moves must leave the position where it was,
    // as the check below confirms.
    EXPECT_EQ(s->Seek(-6, VxsoEnd), E_INVALIDARG);
    EXPECT_EQ(s->Set_Position(-1), E_INVALIDARG);
    EXPECT_EQ(PositionOf(s.Get()), 5);
    EXPECT_EQ(s->Clear(), S_OK);
    EXPECT_EQ(SizeOf(s.Get()), 0);
    EXPECT_EQ(PositionOf(s.Get()), 0);

    std::int64_t n = -1;
    // A negative count reads nothing and succeeds, and the null buffer is not touched.
    EXPECT_EQ(s->Read(nullptr, -3, &n), S_OK);
    EXPECT_EQ(n, 0);
}

TEST(Stream, OffsetsAndCountsUseAll64Bits)
{
    auto s = MakeCom<TVxStream>();
    // 2^32 + 3 truncated to 32 bits would be 3.
    const std::int64_t far = (std::int64_t(1) << 32) + 3;
    // Seeking far past the end is allowed and stores nothing, so the read there comes back empty.
    EXPECT_EQ(s->Seek(far, VxsoBeginning), S_OK);
    EXPECT_EQ(PositionOf(s.Get()), far);
    EXPECT_EQ(ReadText(s.Get(), 4), ""); // nothing there
    // An offset cut to 32 bits would move back by only 3 and miss position 0.
    EXPECT_EQ(s->Seek(-far, VxsoCurrent), S_OK);
    EXPECT_EQ(PositionOf(s.Get()), 0);
    // A count of 2^32 + 16 is 16 when truncated to 32 bits.
    WriteText(s.Get(), std::string(40, 'x'));
    s->Seek(0, VxsoBeginning);
    std::string buffer(40, '\0');
    std::int64_t n = 0;
    // The stream and the buffer both hold 40 bytes, so the read must stop at the data's end; a
    // truncated count would deliver only 16.
    EXPECT_EQ(s->Read(buffer.data(), (std::int64_t(1) << 32) + 16, &n), S_OK);
    EXPECT_EQ(n, 40);
}

TEST(Stream, CopyAndCloneTakeFromTheSourcePosition)
{
    auto source = MakeCom<TVxStream>();
    WriteText(source.Get(), "0123456789");

    struct Case { const char* name; std::int64_t from; const char* clone; };
    const Case cases[] = {{"at start", 0, "0123456789"}, {"in the middle", 6, "6789"}, {"at the end", 10, ""}};
    for (const auto& c : cases) {
        // Has to be set for each case, because cloning reads the source to its end. From 6, the
        // clone gets "6789" and the source is left at 10.
        source->Set_Position(c.from);
        ComPtr<IVxStream> clone;
        ASSERT_EQ(source->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(InterfaceToObject<TVxStream>(clone.Get())->Memory(), c.clone) << c.name;
        EXPECT_EQ(PositionOf(source.Get()), 10) << c.name;
        EXPECT_EQ(PositionOf(clone.Get()), SizeOf(clone.Get())) << c.name;
    }

    auto target = MakeCom<TVxStream>();
    WriteText(target.Get(), "ab");
    source->Set_Position(3);
    // Reads "3456" from position 3 and leaves the source at 7, so the next copy finds only "789"
    // although 100 bytes are asked for.
    EXPECT_EQ(target->Copy(source.Get(), 4), S_OK);
    EXPECT_EQ(target->Memory(), "ab3456");
    EXPECT_EQ(target->Copy(source.Get(), 100), S_OK); // only what is left
    EXPECT_EQ(target->Memory(), "ab3456789");
    EXPECT_EQ(target->Copy(source.Get(), 0), S_OK);
    EXPECT_EQ(target->Copy(nullptr, 5), S_OK);
    EXPECT_EQ(target->Memory(), "ab3456789");

    // A copy into itself reads first, then writes at the advanced position.
    target->Set_Position(0);
    // Reading "ab" moves the shared position to 2, so the write lands on "34" and turns
    // "ab3456789" into "abab56789".
    EXPECT_EQ(target->Copy(target.Get(), 2), S_OK);
    EXPECT_EQ(target->Memory(), "abab56789");
}

TEST(Stream, CopyWorksInBoundedChunksWhateverSizeIsAsked)
{
    const std::int64_t total = 300 * 1024;
    auto source = MakeCom<TEndlessSource>(total);
    auto target = MakeCom<TVxStream>();
    // Asking for far more than exists must not allocate it.
    EXPECT_EQ(target->Copy(source.Get(), std::int64_t(1) << 50), S_OK);
    EXPECT_EQ(SizeOf(target.Get()), total);
    // At no more than 64 KiB a read, the 300 KiB take at least five reads.
    EXPECT_LE(source->largestRead, 64 * 1024);

    // A source that reports more bytes than it was asked for is held to the
    // room it was given and to the size asked.
    for (const std::int64_t asked : {std::int64_t(10), std::int64_t(100 * 1024)}) {
        // Ten bytes fit in a single chunk, while 100 KiB need more than one, so both the first and
        // the later reads are covered. Each successful read claims 1 MiB too much, and believing
        // it would store bytes that were never delivered.
        auto liar = MakeCom<TEndlessSource>(total);
        liar->overclaim = 1 << 20;
        auto into = MakeCom<TVxStream>();
        EXPECT_EQ(into->Copy(liar.Get(), asked), S_OK);
        EXPECT_EQ(SizeOf(into.Get()), asked);
        EXPECT_EQ(into->Memory(), std::string(static_cast<size_t>(asked), 'z'));
    }
}

TEST(Stream, MemoryStreamFiles)
{
    vxtest::TempDir dir;
    const auto path = dir.Path() / "bytes.bin";
    auto s = MakeCom<TVxStream>();
    WriteText(s.Get(), std::string("a\0b", 3));
    // A save that started at the position would lose the first byte.
    s->Set_Position(1);
    ASSERT_EQ(s->SaveToFile(Utf8ToWide(path.string())), S_OK);
    EXPECT_EQ(ReadFileBytes(path), std::string("a\0b", 3)); // all bytes, whatever the position
    EXPECT_EQ(PositionOf(s.Get()), 1);

    auto loaded = MakeCom<TVxStream>();
    WriteText(loaded.Get(), "old content");
    // The three loaded bytes replace all eleven old ones, and the position goes to the start,
    // ready for reading.
    ASSERT_EQ(loaded->LoadFromFile(Utf8ToWide(path.string())), S_OK);
    EXPECT_EQ(loaded->Memory(), std::string_view("a\0b", 3));
    EXPECT_EQ(PositionOf(loaded.Get()), 0);
    // The failed load must keep the content that was loaded before.
    EXPECT_EQ(loaded->LoadFromFile(Utf8ToWide((dir.Path() / "missing").string())), E_UNEXPECTED);
    EXPECT_EQ(loaded->Memory(), std::string_view("a\0b", 3));
}

TEST(Stream, FileStreams)
{
    vxtest::TempDir dir;
    const std::string path = (dir.Path() / "file.bin").string();
    {
        // Each block lets go of its stream at the closing brace, before the file is read back or
        // opened again.
        auto created = MakeCom<TVxStream>(path, fmCreate);
        EXPECT_FALSE(created->IsMemory());
        WriteText(created.Get(), "file data");
        EXPECT_EQ(SizeOf(created.Get()), 9);
        // Files are not replaced by the memory-only members.
        EXPECT_EQ(created->SaveToFile(Utf8ToWide((dir.Path() / "other").string())), S_OK);
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "other"));
        EXPECT_EQ(created->LoadFromFile(Utf8ToWide(path)), S_OK);
        EXPECT_EQ(SizeOf(created.Get()), 9);
    }
    EXPECT_EQ(ReadFileBytes(path), "file data");
    {
        auto reader = MakeCom<TVxStream>(path, std::uint16_t(fmOpenRead | fmShareDenyNone));
        reader->Seek(5, VxsoBeginning);
        EXPECT_EQ(ReadText(reader.Get(), 10), "data");
        std::int64_t n = 0;
        EXPECT_EQ(reader->Write(const_cast<char*>("x"), 1, &n), E_UNEXPECTED); // opened for reading
        ComPtr<IVxStream> clone;
        // The read above left the position at the end, where a clone would come out empty.
        reader->Set_Position(0);
        ASSERT_EQ(reader->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
        // Cloning a file stream gives a stream whose content can be read as memory.
        EXPECT_EQ(InterfaceToObject<TVxStream>(clone.Get())->Memory(), "file data");
    }
    {
        auto writer = MakeCom<TVxStream>(path, fmOpenReadWrite);
        writer->Set_Position(5);
        WriteText(writer.Get(), "DATA!");
        // The write turned the file into "file DATA!", ten bytes long. Cutting it to 4 leaves
        // "file" and pulls the position back from 10.
        EXPECT_EQ(writer->Set_Size(4), S_OK);
        EXPECT_EQ(PositionOf(writer.Get()), 4);
    }
    EXPECT_EQ(ReadFileBytes(path), "file");
    // A file that cannot be opened is reported by an exception while the object is being made,
    // since there is no result code to return.
    EXPECT_THROW(MakeCom<TVxStream>((dir.Path() / "missing").string(), fmOpenRead), Exception);
}
