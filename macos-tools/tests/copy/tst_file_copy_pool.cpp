// The pool that copies a tree's files on workers: problems reach the report in the order the
// work was asked for, however the workers finish, with the walk's own problems in their
// place among them; a folder is waited for only until its own files are done; with no
// workers the work is done at once.

#include "file_copy_pool.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using mactools::FileCopyPool;

namespace {

// A copy of `from` to `to` that takes `milliseconds` (the tests ask for the slow ones first, so
// workers finish out of order) and notes a problem when `from` starts with "bad".
FileCopyPool::CopyFile slow_copy(std::atomic<int>& copied, const std::string& from, const std::string& to,
                                 int milliseconds)
{
    return [&copied, from, to, milliseconds](std::vector<std::string>& problems) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        if (from.rfind("bad", 0) == 0)
            problems.push_back(from + " -> " + to);
        ++copied;
    };
}

} // namespace

class TestFileCopyPool : public QObject {
    Q_OBJECT

private slots:
    void reports_in_the_order_asked_data()
    {
        QTest::addColumn<unsigned>("threads");
        QTest::newRow("no workers") << 0u;
        QTest::newRow("one worker") << 1u;
        QTest::newRow("four workers") << 4u;
    }

    void reports_in_the_order_asked()
    {
        QFETCH(unsigned, threads);
        std::vector<std::string> reported;
        const std::function<void(const std::string&)> report
            = [&](const std::string& message) { reported.push_back(message); };
        std::atomic<int> copied{0};
        {
            FileCopyPool pool(threads, report);
            const auto folder = std::make_shared<FileCopyPool::Folder>();
            pool.add(folder, slow_copy(copied, "bad1", "a", 40));
            pool.add(folder, slow_copy(copied, "good", "b", 30));
            pool.report("walk: first");
            pool.add(folder, slow_copy(copied, "bad2", "c", 20));
            pool.add(folder, slow_copy(copied, "bad3", "d", 1));
            pool.report("walk: second");
            pool.finish();
            QCOMPARE(copied.load(), 4);
            const std::vector<std::string> expected{"bad1 -> a", "walk: first", "bad2 -> c", "bad3 -> d",
                                                    "walk: second"};
            QCOMPARE(reported, expected);
            // With nothing in flight, a problem is reported at once.
            pool.report("walk: third");
            QCOMPARE(reported.back(), std::string("walk: third"));
        }
    }

    void waits_for_a_folder_until_its_files_are_done()
    {
        std::vector<std::string> reported;
        const std::function<void(const std::string&)> report
            = [&](const std::string& message) { reported.push_back(message); };
        std::atomic<int> copied{0};
        FileCopyPool pool(2, report);
        const auto slow = std::make_shared<FileCopyPool::Folder>();
        const auto quick = std::make_shared<FileCopyPool::Folder>();
        pool.add(slow, slow_copy(copied, "s1", "x", 300));
        pool.add(quick, slow_copy(copied, "bad-q1", "y", 5));
        pool.wait_for(*quick);
        QCOMPARE(quick->pending, std::size_t(0));
        QCOMPARE(copied.load(), 1); // the slow folder's file is still being copied
        QVERIFY(reported.empty()); // its problem waits for the work asked before it
        pool.wait_for(*slow);
        QCOMPARE(copied.load(), 2);
        pool.finish();
        QCOMPARE(reported, std::vector<std::string>{"bad-q1 -> y"});
    }
};

QTEST_GUILESS_MAIN(TestFileCopyPool)
#include "tst_file_copy_pool.moc"
