#pragma once

#include "build_request.h"

#include <QString>

// The checks of the choices beyond the basic form (the scripts folder, the distribution
// package's pages, backgrounds, minimum macOS, architectures and download URL): the warning for
// the first one that is wrong, naming its field, or "" when all are fine or not chosen. Page,
// image and scripts paths are looked at on this machine (a stat each).
QString extra_choices_problem(const BuildRequest& request);

// The architectures a product archive may require.
const QStringList& known_architectures();
