#pragma once

#include <QString>

// Ends a build early: the message of `finished`, emitted before the staging tree is removed.
struct BuildStopped {
    QString message;
};
