#include "distribution_document.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QString mime_type(const QString& file_name)
{
    const QString suffix = QFileInfo(file_name).suffix().toLower();
    if (suffix == QLatin1String("txt"))
        return QStringLiteral("text/plain");
    if (suffix == QLatin1String("rtf"))
        return QStringLiteral("text/rtf");
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return QStringLiteral("text/html");
    return {};
}

QString string_array(const QStringList& values)
{
    QString text = QStringLiteral("\t<array>\n");
    for (const QString& value : values)
        text += QStringLiteral("\t\t<string>") + escaped(value) + QStringLiteral("</string>\n");
    return text + QStringLiteral("\t</array>\n");
}

} // namespace

QString requirements_plist(const QString& minimum_macos, const QStringList& architectures)
{
    if (minimum_macos.isEmpty() && architectures.isEmpty())
        return {};
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n<dict>\n");
    if (!architectures.isEmpty())
        text += QStringLiteral("\t<key>arch</key>\n") + string_array(architectures);
    if (!minimum_macos.isEmpty())
        text += QStringLiteral("\t<key>os</key>\n") + string_array({minimum_macos});
    return text + QStringLiteral("</dict>\n</plist>\n");
}

QList<std::pair<QString, QString>> chosen_resources(const ProductOptions& options)
{
    const std::pair<QString, const QString&> all[] = {
        {QStringLiteral("welcome"), options.welcome},
        {QStringLiteral("readme"), options.readme},
        {QStringLiteral("license"), options.license},
        {QStringLiteral("conclusion"), options.conclusion},
        {QStringLiteral("background"), options.background_light},
        {QStringLiteral("background-darkAqua"), options.background_dark},
    };
    QList<std::pair<QString, QString>> chosen;
    for (const auto& [element, path] : all)
        if (!path.isEmpty())
            chosen.append({element, path});
    return chosen;
}

QString resource_file_name(const QString& element, const QString& source)
{
    const QString suffix = QFileInfo(source).suffix().toLower();
    return suffix.isEmpty() ? element : element + QLatin1Char('.') + suffix;
}

QString fill_in_distribution(const QString& synthesized, const QString& title,
                             const QList<std::pair<QString, QString>>& resources, const QString& component)
{
    const qsizetype root = synthesized.indexOf(QLatin1String("<installer-gui-script"));
    const qsizetype end = root < 0 ? -1 : synthesized.indexOf(QLatin1Char('>'), root);
    if (end < 0)
        throw std::runtime_error("the synthesized Distribution has no <installer-gui-script> element");
    QString inserted;
    if (!title.isEmpty())
        inserted += QStringLiteral("\n    <title>") + escaped(title) + QStringLiteral("</title>");
    for (const auto& [element, source] : resources) {
        const QString file = resource_file_name(element, source);
        QString line
            = QStringLiteral("\n    <") + element + QStringLiteral(" file=\"") + escaped(file) + QLatin1Char('"');
        if (const QString type = mime_type(file); !type.isEmpty())
            line += QStringLiteral(" mime-type=\"") + type + QLatin1Char('"');
        if (element.startsWith(QLatin1String("background")))
            line += QStringLiteral(" alignment=\"bottomleft\" scaling=\"proportional\"");
        inserted += line + QStringLiteral("/>");
    }
    QString filled = synthesized;
    filled.insert(end + 1, inserted);
    const QString reference = QLatin1Char('>') + escaped(component) + QStringLiteral("</pkg-ref>");
    filled.replace(reference, QStringLiteral(">#") + escaped(component) + QStringLiteral("</pkg-ref>"));
    return filled;
}
