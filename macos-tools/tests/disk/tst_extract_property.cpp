// Property test of extraction: random entry sequences from extract_scenario.h,
// extracted plainly and through an install sandbox beside a sentinel folder, must
// succeed or be refused with an error, and never change anything outside.
#include "extract_scenario.h"

#include <QTest>
#include <random>

class ExtractPropertyTest : public QObject {
    Q_OBJECT

private slots:
    void nothing_outside_the_destination_changes()
    {
        // CRATEMOOR_PROPERTY_STREAM replays another series.
        const unsigned stream = qEnvironmentVariableIsSet("CRATEMOOR_PROPERTY_STREAM")
            ? unsigned(qEnvironmentVariableIntValue("CRATEMOOR_PROPERTY_STREAM"))
            : 20240611u;
        std::mt19937 random(stream);
        int extracted = 0, refused = 0;
        for (int index = 0; index < 400; ++index) {
            const std::size_t entries = 1 + random() % 16;
            std::vector<std::uint8_t> bytes(entries * 4);
            for (std::uint8_t& byte : bytes)
                byte = std::uint8_t(random());
            const extract_scenario::Scratch scratch = extract_scenario::make_scratch();
            const auto steps = extract_scenario::decode(bytes.data(), bytes.size(), scratch.sentinel);
            const extract_scenario::Result result = extract_scenario::run(scratch, extract_scenario::archive_of(steps));
            extract_scenario::remove_scratch(scratch);
            if (!result.violation.empty())
                QFAIL(qPrintable(QString("case %1 of stream %2:\n%3\n%4")
                                     .arg(index)
                                     .arg(stream)
                                     .arg(QString::fromStdString(extract_scenario::describe(steps)))
                                     .arg(QString::fromStdString(result.violation))));
            for (const auto outcome : {result.plain, result.installed})
                (outcome == extract_scenario::Outcome::extracted ? extracted : refused)++;
        }
        // A series that never gets through, or never gets refused, tests nothing.
        QVERIFY2(extracted > 0 && refused > 0,
                 qPrintable(QString("%1 extracted, %2 refused").arg(extracted).arg(refused)));
    }
};

QTEST_GUILESS_MAIN(ExtractPropertyTest)
#include "tst_extract_property.moc"
