// The one place every store of the user's data is opened and set aside
// through: its file is read whole, or found missing, or found unreadable
// (which is never the file's own fault); a file its owner finds damaged is
// renamed aside, never over an earlier copy; a store left shut is reported
// to whoever tells the user. Reading and setting aside: any thread; reports
// reach the handler on the thread that reports (the program's stores report
// on the main thread).
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vx {

enum class StoreFileState {
    Missing,    // no file of that name: a store that starts empty
    Read,       // the bytes are the whole file
    Unreadable, // there is a file (or something in its place) that cannot be read
};

struct StoreFileRead {
    StoreFileState State = StoreFileState::Missing;
    std::string Bytes;
    int Error = 0; // errno when unreadable
    // In English, for the log and the notice: why the file cannot be read.
    std::string Why() const;
};

// Reads the whole file (up to `maxBytes`; a larger one is unreadable).
// Missing only when the name is not there at all; a folder, a special file,
// a denied right or an input error are unreadable.
StoreFileRead ReadStoreFile(const std::filesystem::path& file, std::size_t maxBytes = std::size_t(256) << 20);

// The name of the n-th copy set aside (n from 1), from the store's file name.
using StoreAsideName = std::function<std::string(const std::string& file, int n)>;
// "<file><suffix>", then "<file><suffix>.2", "<file><suffix>.3"...
StoreAsideName NumberedAside(std::string suffix);

// Renames a store its owner found damaged to the first free name of
// `nameOf`, with the companion files named by the suffixes (a database's
// log) renamed beside it; an earlier copy is never replaced. The name kept,
// or "" with `why` when the file could not be moved (it is then left).
std::string SetStoreAside(const std::filesystem::path& file, const StoreAsideName& nameOf, std::string& why,
                          std::initializer_list<std::string_view> companions = {});

// A store that cannot be opened (the program goes on without it, its file
// left as it is) or saved, for the user to hear of.
struct StoreProblem {
    std::string File;
    std::string Why; // in English, for the log and the notice
    bool Saving = false;
    // What the user is told, in English, with "%s" for the file and why;
    // empty for a settings store's own words.
    std::string Notice;
};
using StoreProblemHandler = std::function<void(const StoreProblem&)>;

// Logs the problem and hands it to the handler; kept until there is one.
void ReportStoreProblem(StoreProblem problem);
// Problems reported before the handler was set reach it now. An empty
// handler keeps later problems until the next one.
void SetStoreProblemHandler(StoreProblemHandler handler);

} // namespace vx
