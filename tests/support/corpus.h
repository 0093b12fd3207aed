#pragma once

// The real-world PDFs beside the clone (../shared/corpus by default): the
// corpus tests list them when they run, never when they are discovered, so a
// build made before the corpus appeared still walks all of it.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace quillet::test {

// The corpus folder: QUILLET_CORPUS_DIR from the environment, else the one
// the build was configured with.
QString corpusDir();

// The corpus's PDFs, by file name, sorted.
QStringList corpusPdfs();

// The PDFs whose place in that list is `shard` modulo `count`: a fixed share
// of the walk whatever the corpus holds, so ctest runs the shares side by side.
QStringList corpusShard(int shard, int count);

// The files of the corpus that must be refused, each with a word its
// refusal must hold: those that need a password, and those QPDF cannot read
// at all. Every other file of the corpus must be stamped, so a real file
// newly refused fails the tests.
const std::map<QString, QString> &corpusRefusals();

// The files the manifest says need a password (its "password" column).
QStringList corpusPasswordFiles();

// Whether a test can walk the corpus. A plain clone has none: the test is
// skipped, unless QUILLET_REQUIRE_CORPUS is set (CI), where that fails. A
// folder without a PDF fails either way.
struct CorpusState
{
    enum Kind { Usable, Skip, Fail } kind;
    std::string why;
};
CorpusState corpusState();

} // namespace quillet::test

// Leaves the test (skipped or failed, with the reason) unless the corpus can
// be walked.
#define QUILLET_NEED_CORPUS()                                                 \
    do {                                                                      \
        const ::quillet::test::CorpusState corpusState_ = ::quillet::test::corpusState(); \
        if (corpusState_.kind == ::quillet::test::CorpusState::Skip) {        \
            GTEST_SKIP() << corpusState_.why;                                 \
        }                                                                     \
        if (corpusState_.kind == ::quillet::test::CorpusState::Fail) {        \
            FAIL() << corpusState_.why;                                       \
        }                                                                     \
    } while (false)
