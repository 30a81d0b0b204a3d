#pragma once

#include "build_request.h"

#include <QString>

#include <optional>

// What "Build Package" does with a request before any build is launched.
struct PreflightVerdict {
    enum class Step {
        Refuse, // show `text` in a warning box; nothing else happens
        AskToRemove, // something sits at `text`, the install target: ask before going on
        Launch, // nothing is in the way
    };
    Step step = Step::Launch;
    QString text;
};

// Checks a request in the order the user meets the problems: the four required fields (the
// application path, the output path, the identifier, the version; nothing is trimmed, so a value
// of spaces counts as given), a path that names no bundle, an empty custom install location, a
// location with "..", and finally whether something exists at the install target on this machine
// (following links: a dangling link is absent).
PreflightVerdict check_build_request(const BuildRequest& request);

// Removes what sits at `target` with administrator privileges, through osascript. Returns the
// text of the warning to show when the removal could not be done; nothing when it was done.
std::optional<QString> remove_existing_app(const QString& target);
