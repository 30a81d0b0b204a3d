#pragma once

#include <QByteArray>
#include <QPair>

// A small xar reader and writer of the tests' own, independent of the library: it
// cuts the TOC and the signature slots out of a signed package, and puts a package
// back together after a test changed its TOC (with a checksum that matches again).
struct PackageParts {
    QByteArray header; // the 28-byte header
    QByteArray toc_compressed;
    QByteArray toc_xml;
    QByteArray heap;

    // The heap range (offset, size) of "signature" or "x-signature"; (-1, -1) when absent.
    QPair<qint64, qint64> slot(const char* element) const;
    QByteArray slot_bytes(const char* element) const;
    QByteArray checksum() const { return heap.left(20); }

    // The package with `toc_xml` compressed afresh, the header's lengths and the heap's
    // TOC checksum made to match it.
    QByteArray reassembled() const;
};

PackageParts split_package(const QByteArray& file);

// The length of the DER object at the start of `bytes` (the CMS slot is padded with zeros);
// 0 when it does not start with a well-formed SEQUENCE header.
qsizetype der_length(const QByteArray& bytes);
