// What a program of ours judges at its start, before Qt or anything else
// reads a file of its install: its own file, every library it was loaded
// with wherever it lies, its folder as one tree (every file in it and every
// file a link in it leads to: Qt's plugin folders, qt.conf, branding.xml,
// config.ini, ConfigData/System.dat and any other name), and the stores' key
// setting (sharbox.conf). Main thread, first thing in main.
#pragma once

#include <string>

namespace vx::host {

// Empty when every one passes the trust check of modules; else what the user
// is told, in English, one line per file refused, naming the file and why.
// The program does not start then, as for a refused XMPP module.
std::string RefusedAtStart();

// Tells the user `refused` as every refusal at start is told: on the error
// output and in a box, for which an application is made that reads nothing
// beside the program (Qt's plugins only from Qt's own folder). Returns the
// program's exit status. Before any application exists.
int ShowRefusalAtStart(int& argc, char** argv, const std::string& refused);

} // namespace vx::host
