// Starting another program as code is trusted: judged once (OpenTrustedFile)
// and started from the descriptor judged, never again by its name, so no
// other file can take the name's place between the two. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vx {

struct JudgedStart {
    bool Started = false;
    // Why not: the refusal (RefusedCodeText) of a file others could change,
    // or what failed; empty when started.
    std::string Why;
    bool Refused = false; // the file did not pass the trust check
};

// Judges `program` (its links followed first; the verdict noted as code's
// is) and starts it detached (a session of its own, reaped at once) with the
// arguments, argv[0] being its name; the environment is this process's.
// An executable script is read by its interpreter through the descriptor.
JudgedStart StartJudgedProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

} // namespace vx
