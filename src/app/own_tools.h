#pragma once

#include <QString>
#include <QStringList>

// Where the macOS tools the program drives are missing (on Linux), the program falls back on its
// own stand-ins, found beside the running program:
//   <program folder>/macos-tools/bin                  the build tree
//   <program folder>/../lib/cratemoor/macos-tools/bin  an installed program (<prefix>/bin/cratemoor)

// The tools the program starts: ditto pkgbuild productbuild codesign pkgutil lsbom security
// osascript tail ls.
const QStringList& driven_tools();

// The places the stand-ins may be, nearest first, for a program in `program_folder`.
QStringList own_tool_folder_candidates(const QString& program_folder);

// The stand-ins' folder to fall back on: empty when every driven tool is on PATH, or when no
// candidate holds a tool that is missing from PATH. A candidate another user could change is
// passed over: it, or a folder above it, belongs to someone other than root and this user, or
// is writable by others (a sticky folder above, such as /tmp, is fine); `passed_over` then
// receives a note naming it and why. Looks at the file system only through a few stat calls.
QString find_own_tool_folder(const QString& program_folder, QString* passed_over = nullptr);

// The build log's note that the stand-ins are in use.
QString own_tools_notice(const QString& folder);

// Start-up's step: where the stand-ins are needed and found, every command the program runs
// finds them (run_command's fallback folder); returns the notice for the build log, the note of a
// folder passed over when none is used, or an empty text when nothing changes.
QString use_own_tools_where_missing(const QString& program_folder);
