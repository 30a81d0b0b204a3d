#include "relocation_off_plist.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <vector>

namespace {

const QString RELOCATABLE_KEY = QStringLiteral("BundleIsRelocatable");

// What is known of a dictionary while it is copied.
struct OpenDict {
    bool is_bundle = false; // has RootRelativeBundlePath
    bool has_relocatable_key = false;
};

[[noreturn]] void fail(const QXmlStreamReader& reader, const QString& what)
{
    throw ComponentPlistError(QStringLiteral("%1 (line %2, column %3)")
                                  .arg(what)
                                  .arg(reader.lineNumber())
                                  .arg(reader.columnNumber())
                                  .toStdString());
}

} // namespace

RelocationOff turn_off_relocation(const QByteArray& xml)
{
    RelocationOff result;
    QXmlStreamReader reader(xml);
    QXmlStreamWriter writer(&result.xml);
    std::vector<OpenDict> dicts;
    std::vector<QString> elements; // open elements, outermost first
    bool replace_next_value = false; // the value of a BundleIsRelocatable key comes next
    bool seen_root = false;

    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString name = reader.name().toString();
            if (!seen_root && name != QLatin1String("plist"))
                fail(reader, QStringLiteral("not a property list: the document is <%1>").arg(name));
            seen_root = true;
            const bool in_dict = !elements.empty() && elements.back() == QLatin1String("dict");
            if (replace_next_value && in_dict) {
                if (name == QLatin1String("key"))
                    fail(reader, QStringLiteral("the key %1 has no value").arg(RELOCATABLE_KEY));
                replace_next_value = false;
                reader.skipCurrentElement();
                writer.writeEmptyElement(QStringLiteral("false"));
                continue;
            }
            if (name == QLatin1String("key")) {
                if (!in_dict)
                    fail(reader, QStringLiteral("a <key> outside a <dict>"));
                const QString key = reader.readElementText();
                if (reader.hasError())
                    break;
                writer.writeTextElement(QStringLiteral("key"), key);
                if (key == QLatin1String("RootRelativeBundlePath"))
                    dicts.back().is_bundle = true;
                if (key == RELOCATABLE_KEY) {
                    dicts.back().has_relocatable_key = true;
                    replace_next_value = true;
                }
                continue;
            }
            if (name == QLatin1String("dict"))
                dicts.push_back({});
            elements.push_back(name);
            writer.writeCurrentToken(reader);
            continue;
        }
        if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("dict")) {
                if (replace_next_value)
                    fail(reader, QStringLiteral("the key %1 has no value").arg(RELOCATABLE_KEY));
                const OpenDict dict = dicts.back();
                dicts.pop_back();
                if (dict.is_bundle) {
                    ++result.bundles;
                    if (!dict.has_relocatable_key) {
                        writer.writeTextElement(QStringLiteral("key"), RELOCATABLE_KEY);
                        writer.writeEmptyElement(QStringLiteral("false"));
                    }
                }
            }
            elements.pop_back();
            writer.writeCurrentToken(reader);
            continue;
        }
        if (!reader.hasError())
            writer.writeCurrentToken(reader);
    }
    if (reader.hasError())
        fail(reader, QStringLiteral("not well-formed XML: ") + reader.errorString());
    if (!seen_root)
        throw ComponentPlistError("not a property list: the document is empty");
    return result;
}

int turn_off_relocation_in_file(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw ComponentPlistError(QStringLiteral("cannot read %1: %2").arg(path, in.errorString()).toStdString());
    RelocationOff changed;
    try {
        changed = turn_off_relocation(in.readAll());
    } catch (const ComponentPlistError& error) {
        throw ComponentPlistError(
            QStringLiteral("%1 is unreadable: %2").arg(path, QString::fromStdString(error.what())).toStdString());
    }
    in.close();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(changed.xml) != changed.xml.size() || !out.commit())
        throw ComponentPlistError(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()).toStdString());
    return changed.bundles;
}
