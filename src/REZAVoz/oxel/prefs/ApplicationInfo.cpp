/*
 * Finds the program's id and its folders from the environment and the link /proc/self/exe. The id
 * is the base for the user folder, where it names both the subfolder and the XML file searched
 * for. Failures are not reported: each look-up falls back to another place, a fixed name or an
 * empty string.
 */
#include "REZAVoz/oxel/prefs/ApplicationInfo.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace vx {

namespace {

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    // Only an absolute path is accepted; an unset, empty or relative value gives the fallback.
    return v && *v == '/' ? std::string(v) : fallback;
}

std::string Home()
{
    const char* h = std::getenv("HOME");
    return h && *h ? std::string(h) : std::string();
}

std::string WithSlash(std::string s)
{
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

} // namespace

const std::string& TApplicationInfo::GetID()
{
    // An empty string means not looked up yet. The result below is never empty, so the link is
    // read just once.
    if (cachedID.empty()) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        const std::string stem = ec ? std::string() : exe.stem().string();
        cachedID = stem.empty() ? "Vantor" : stem;
    }
    return cachedID;
}

TApplicationInfo& getAppInfo()
{
    static TApplicationInfo info;
    return info;
}

std::string getProgramDir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("./") : WithSlash(exe.parent_path().string());
}

std::string getMyDocs()
{
    const std::string home = Home();
    const std::string docs = EnvOr("XDG_DOCUMENTS_DIR", home.empty() ? std::string() : home + "/Documents");
    return docs.empty() ? std::string() : WithSlash(docs);
}

std::string getUserDir()
{
    const std::string id = getAppInfo().GetID();
    const std::string home = Home();
    // Order matters: both searches below try the configuration folder before the data folder. A
    // candidate with neither a variable nor a home folder stays empty and is skipped.
    std::string candidates[] = {
        EnvOr("XDG_CONFIG_HOME", home.empty() ? std::string() : home + "/.config"),
        EnvOr("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share"),
    };
    for (std::string& c : candidates)
        if (!c.empty())
            c = WithSlash(c) + id + "/";
    // An existing file decides first, so a folder already in use wins even when an earlier
    // candidate could be created.
    std::error_code ec;
    for (const std::string& c : candidates)
        if (!c.empty() && fs::is_regular_file(c + id + ".xml", ec))
            return c;
    for (const std::string& c : candidates) {
        if (c.empty())
            continue;
        fs::create_directories(c, ec);
        const std::string probe = c + "test.xml";
        // Creating a file shows whether the folder can really be written, which also covers a
        // failed create_directories. The temporary stream is closed before the file is removed.
        if (std::ofstream(probe).good()) {
            fs::remove(probe, ec);
            return c;
        }
    }
    return getProgramDir();
}

std::string ReplaceEnvPaths(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '$') {
            out += text[i++];
            continue;
        }
        size_t start = i + 1;
        size_t end;
        const bool braced = start < text.size() && text[start] == '{';
        if (braced) {
            ++start;
            end = text.find('}', start);
            if (end == std::string::npos) {
                // Without a closing brace the rest of the text is copied unchanged.
                out += text.substr(i);
                break;
            }
        } else {
            end = start;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            // A "$" with no name after it, as in "5$ off", is kept as it is.
            if (end == start) {
                out += text[i++];
                continue;
            }
        }
        // Inserted values are not scanned again, so a "$" inside one stays literal.
        if (const char* v = std::getenv(text.substr(start, end - start).c_str()))
            out += v;
        i = braced ? end + 1 : end;
    }
    return out;
}

} // namespace vx
