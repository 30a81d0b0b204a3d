#include "product_checks.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <utility>

namespace {

const QString PRODUCT = QStringLiteral("Distribution package, ");

QString file_problem(const QString& field, const QString& path, const QStringList& suffixes, const QString& kinds)
{
    if (path.isEmpty())
        return {};
    if (!suffixes.contains(QFileInfo(path).suffix().toLower()))
        return PRODUCT + QStringLiteral("%1: \"%2\" is not a %3 file").arg(field, path, kinds);
    if (!QFileInfo(path).isFile())
        return PRODUCT + QStringLiteral("%1: the file \"%2\" does not exist").arg(field, path);
    return {};
}

QString product_problem(const ProductOptions& options)
{
    static const QStringList pages
        = {QStringLiteral("txt"), QStringLiteral("rtf"), QStringLiteral("html"), QStringLiteral("htm")};
    static const QStringList images = {QStringLiteral("png"), QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                       QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("gif")};
    const std::pair<const char*, const QString&> page_fields[] = {
        {"welcome page", options.welcome},
        {"read-me page", options.readme},
        {"license page", options.license},
        {"conclusion page", options.conclusion},
    };
    for (const auto& [field, path] : page_fields)
        if (QString problem = file_problem(QLatin1String(field), path, pages, QStringLiteral(".txt, .rtf or .html"));
            !problem.isEmpty())
            return problem;
    const std::pair<const char*, const QString&> image_fields[] = {
        {"background (light)", options.background_light},
        {"background (dark)", options.background_dark},
    };
    for (const auto& [field, path] : image_fields)
        if (QString problem
            = file_problem(QLatin1String(field), path, images, QStringLiteral(".png, .jpg, .tiff or .gif"));
            !problem.isEmpty())
            return problem;

    static const QRegularExpression version(QStringLiteral("^(1[0-9]|[2-9][0-9])(\\.[0-9]{1,2}){0,2}$"));
    if (!options.minimum_macos.isEmpty() && !version.match(options.minimum_macos).hasMatch())
        return PRODUCT
            + QStringLiteral("minimum macOS: \"%1\" is not a macOS version such as 11.0 or 10.15")
                  .arg(options.minimum_macos);
    for (const QString& architecture : options.architectures)
        if (!known_architectures().contains(architecture))
            return PRODUCT
                + QStringLiteral("architectures: \"%1\" is not one of %2")
                      .arg(architecture, known_architectures().join(QStringLiteral(", ")));
    if (!options.download_url.isEmpty()) {
        const QUrl url(options.download_url, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
            return PRODUCT
                + QStringLiteral("download URL: \"%1\" is not an https URL (https://host/path/App.pkg)")
                      .arg(options.download_url);
    }
    return {};
}

} // namespace

const QStringList& known_architectures()
{
    static const QStringList names = {QStringLiteral("arm64"), QStringLiteral("x86_64")};
    return names;
}

QString extra_choices_problem(const BuildRequest& request)
{
    if (request.code_sign_identity && request.code_sign_identity->isEmpty())
        return QStringLiteral("Sign the app's code: please specify a Developer ID Application identity");
    if (!request.scripts_folder.isEmpty() && !QFileInfo(request.scripts_folder).isDir())
        return QStringLiteral("Scripts folder: \"%1\" is not a folder").arg(request.scripts_folder);
    if (request.product)
        return product_problem(*request.product);
    return {};
}
