// Reading ahead on a second thread hands over the same bytes, end and error, in the same
// order, as reading the inner source directly; giving up early stops the thread.

#include "format_error.h"
#include "read_ahead_source.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace mactools;

namespace {

// Bytes 0, 1, 2... in reads of uneven sizes; after `fail_after` bytes it throws, if set.
class CountingSource : public ByteSource {
public:
    CountingSource(std::size_t size, std::size_t fail_after = SIZE_MAX) : size_(size), fail_after_(fail_after) { }
    std::size_t read(std::uint8_t* buffer, std::size_t size) override
    {
        if (position_ >= fail_after_)
            throw FormatError("inner source damaged at " + std::to_string(position_));
        const std::size_t n
            = std::min({size, size_ - position_, 1 + (reads_++ * 7919) % 5000, fail_after_ - position_});
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = static_cast<std::uint8_t>((position_ + i) % 251);
        position_ += n;
        return n;
    }
    std::atomic<std::size_t> position_{0};

private:
    std::size_t size_, fail_after_;
    std::size_t reads_ = 0;
};

// Reads everything through `source` in reads of `step` bytes; checks the byte pattern.
std::size_t read_checked(ByteSource& source, std::size_t step)
{
    std::vector<std::uint8_t> buffer(step);
    std::size_t total = 0;
    while (const std::size_t got = source.read(buffer.data(), buffer.size())) {
        for (std::size_t i = 0; i < got; ++i)
            if (buffer[i] != (total + i) % 251)
                throw std::logic_error("byte " + std::to_string(total + i) + " differs");
        total += got;
    }
    return total;
}

} // namespace

class ReadAheadTest : public QObject {
    Q_OBJECT

private slots:
    void hands_over_every_byte_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("step");
        QTest::newRow("empty") << 0 << 4096 << 100;
        QTest::newRow("less than a chunk") << 1000 << 4096 << 100;
        QTest::newRow("exactly two chunks") << 8192 << 4096 << 4096;
        QTest::newRow("many chunks, small reads") << 1000003 << 4096 << 13;
        QTest::newRow("many chunks, reads larger than a chunk") << 1000003 << 4096 << 10000;
    }

    void hands_over_every_byte()
    {
        QFETCH(int, size);
        QFETCH(int, chunk);
        QFETCH(int, step);
        CountingSource inner{static_cast<std::size_t>(size)};
        ReadAheadSource ahead(inner, std::size_t(chunk), 3);
        QCOMPARE(read_checked(ahead, std::size_t(step)), std::size_t(size));
        std::uint8_t byte = 0;
        QCOMPARE(ahead.read(&byte, 1), std::size_t(0)); // the end stays the end
    }

    void an_error_comes_after_the_bytes_before_it()
    {
        CountingSource inner(1 << 20, 300000);
        ReadAheadSource ahead(inner, 4096, 3);
        std::size_t got = 0;
        try {
            std::vector<std::uint8_t> buffer(1000);
            while (const std::size_t n = ahead.read(buffer.data(), buffer.size())) {
                for (std::size_t i = 0; i < n; ++i)
                    QCOMPARE(buffer[i], std::uint8_t((got + i) % 251));
                got += n;
            }
            QFAIL("the inner source's error was lost");
        } catch (const FormatError& error) {
            QCOMPARE(got, std::size_t(300000));
            QCOMPARE(QString(error.what()), QString("inner source damaged at 300000"));
        }
    }

    // A reader that gives up after a few bytes: the thread stops, holding no more than its
    // chunks read ahead.
    void giving_up_early_stops_the_thread()
    {
        CountingSource inner(100 << 20);
        {
            ReadAheadSource ahead(inner, 4096, 3);
            std::uint8_t buffer[10];
            QCOMPARE(ahead.read(buffer, sizeof buffer), sizeof buffer);
        }
        QVERIFY2(inner.position_ <= 4 * 4096, qPrintable(QString::number(inner.position_)));
    }
};

QTEST_APPLESS_MAIN(ReadAheadTest)
#include "tst_read_ahead.moc"
