#pragma once

#include <QString>
#include <QStringList>

// What a build leaves out of its payload: folders named exactly ".git", ".hg", ".svn" or "CVS"
// (with everything in them) and files named exactly ".DS_Store", nothing else. Without --filter,
// pkgbuild's own defaults are unanchored regular expressions that also drop "legit",
// "digits.csv.gz" or "chg"; these are anchored to one path component, so that pkgbuild reads
// them alike on a Mac and here.

// "--filter", {expression}, for each of the expressions above.
QStringList payload_filter_arguments();

// Whether a payload path ("./Applications/Foo.app/.git/HEAD") is one the filters leave out.
bool left_out_by_filters(const QString& payload_path);
