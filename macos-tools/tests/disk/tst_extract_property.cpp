// Property test of extraction: random entry sequences from extract_scenario.h,
// extracted plainly and through an install sandbox beside a sentinel folder, must
// succeed or be refused with an error, and never change anything outside.
#include "extract_scenario.h"

#include <QTest>
#include <cstdio>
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

    // Files written on several threads: the same tree, the same refusals with the same
    // messages (the earliest entry's), as when they are written one after another. The series' few names make
    // files, folders, links and hard links replace each other often.
    void writer_threads_give_the_same_result()
    {
        std::mt19937 random(20270105u);
        int compared = 0, refused = 0;
        for (int index = 0; index < 300; ++index) {
            const std::size_t entries = 1 + random() % 24;
            std::vector<std::uint8_t> bytes(entries * 4);
            for (std::uint8_t& byte : bytes)
                byte = std::uint8_t(random());
            std::string outcome[2], steps_shown;
            int slot = 0;
            std::string first_base;
            for (const int writers : {0, 3}) {
                const extract_scenario::Scratch scratch = extract_scenario::make_scratch();
                if (first_base.empty())
                    first_base = scratch.base;
                const auto steps = extract_scenario::decode(bytes.data(), bytes.size(), scratch.sentinel);
                const std::vector<std::uint8_t> archive = extract_scenario::archive_of(steps);
                std::string& out = outcome[slot++];
                try {
                    mactools::MemorySource source(archive.data(), archive.size());
                    mactools::ExtractOptions options;
                    options.set_owners = ::geteuid() == 0;
                    options.file_writers = writers;
                    mactools::extract_cpio(source, scratch.root, options);
                    out = "extracted\n";
                } catch (const std::exception& e) {
                    out = std::string("refused: ") + e.what() + "\n";
                    ++refused;
                }
                // After a refusal what was written before it differs: the readers may have gone
                // on past the entry a writer refused, and an install removes it all anyway.
                if (out == "extracted\n")
                    out += extract_scenario::snapshot(scratch.root, extract_scenario::Detail::result);
                // The second scratch folder's own path reads as the first's.
                for (std::size_t at = 0; (at = out.find(scratch.base, at)) != std::string::npos;
                     at += first_base.size())
                    out.replace(at, scratch.base.size(), first_base);
                steps_shown = extract_scenario::describe(steps);
                extract_scenario::remove_scratch(scratch);
            }
            if (outcome[0] != outcome[1]) {
                // Written out whole: a test's message is cut short.
                std::fprintf(stderr, "case %d:\n%s\non the reading thread:\n%s\nwith three writers:\n%s\n", index,
                             steps_shown.c_str(), outcome[0].c_str(), outcome[1].c_str());
                QFAIL("writer threads changed the result");
            }
            ++compared;
        }
        QVERIFY2(refused > 0 && refused < 2 * compared, "the series must both extract and refuse");
    }
};

QTEST_GUILESS_MAIN(ExtractPropertyTest)
#include "tst_extract_property.moc"
