// The program's identity and places: the application id and the folders the
// preference defaults use.
#pragma once

#include <string>

namespace vx {

class TApplicationInfo {
public:
    // The program file's name without folder and extension, computed once;
    // "Vantor" when it cannot be found.
    const std::string& GetID();

private:
    std::string cachedID;
};

// The process-wide application information.
TApplicationInfo& getAppInfo();
// The user's documents folder with a trailing "/": XDG_DOCUMENTS_DIR, else
// ~/Documents; empty without a home folder.
std::string getMyDocs();
// The folder for user data files, with a trailing "/": the first of
// $XDG_CONFIG_HOME/<id>/ and $XDG_DATA_HOME/<id>/ that holds "<id>.xml", else
// the first that exists or can be made and written, else the program's folder.
std::string getUserDir();
// The program's folder with a trailing "/".
std::string getProgramDir();
// The text with $NAME and ${NAME} replaced by the environment (unset: empty).
std::string ReplaceEnvPaths(const std::string& text);

} // namespace vx
