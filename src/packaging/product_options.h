#pragma once

#include <QString>
#include <QStringList>

// The choices of a distribution package (product archive): the component package wrapped with
// the Installer's pages and requirements. Every field is optional; an empty text means "none".
struct ProductOptions {
    QString title; // the Installer window's title
    QString welcome; // page files: .txt, .rtf or .html
    QString readme;
    QString license;
    QString conclusion;
    QString background_light; // images for the light and the dark appearance
    QString background_dark;
    QString minimum_macos; // "11.0"
    QStringList architectures; // "arm64", "x86_64"; empty: those of the app's Mach-O slices
    QString download_url; // where the package will be served; given: the MDM manifest is written
};
