/*
 * Locates the corpus of real-world PDFs and tells tests what to do with it. corpusDir picks the
 * folder, corpusPdfs lists its PDFs afresh on each call, and corpusShard splits that list for
 * parallel runs. corpusRefusals and corpusPasswordFiles name the files expected to be refused; the
 * latter reads them from the corpus's MANIFEST.tsv. corpusState decides whether a test runs, skips
 * or fails.
 */
#include "support/corpus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillet::test {

QString corpusDir()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILLET_CORPUS_DIR");
    // An empty variable counts as unset, and the folder from the build's QUILLET_CORPUS_DIR
    // definition is used then.
    return fromEnvironment.isEmpty() ? QStringLiteral(QUILLET_CORPUS_DIR) : fromEnvironment;
}

QStringList corpusPdfs()
{
    // Sorted by name so every call, and so every shard, sees the same order.
    return QDir(corpusDir()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

QStringList corpusShard(int shard, int count)
{
    const QStringList all = corpusPdfs();
    QStringList share;
    // Shard 1 of 3 over five files takes indexes 1 and 4; shards 0 to count-1 together cover each
    // file once.
    for (qsizetype i = shard; i < all.size(); i += count)
        share.append(all[i]);
    return share;
}

const std::map<QString, QString> &corpusRefusals()
{
    // Built once on first use. The key is the file name as corpusPdfs lists it, and the value is a
    // word the refusal message must contain.
    static const std::map<QString, QString> refusals{
        {QStringLiteral("pdfjs__saslprep-r6.pdf"), QStringLiteral("password")},
        {QStringLiteral("qpdf__c-r5-in.pdf"), QStringLiteral("password")},
        {QStringLiteral("qpdf__enc-XI-R6,V5,U=view,O=master.pdf"), QStringLiteral("password")},
        // No trailer left to rebuild the file from.
        {QStringLiteral("qpdf__issue-202.pdf"), QStringLiteral("damaged")},
        {QStringLiteral("qpdf__recover-xref-stream.pdf"), QStringLiteral("damaged")},
    };
    return refusals;
}

QStringList corpusPasswordFiles()
{
    QStringList names;
    QFile f(QDir(corpusDir()).filePath(QStringLiteral("MANIFEST.tsv")));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return names;
    // The first line is the header, and the password column is found by name, so the manifest's
    // column order may change.
    const QStringList header = QString::fromUtf8(f.readLine()).trimmed().split(QLatin1Char('\t'));
    const qsizetype column = header.indexOf(QStringLiteral("password"));
    while (!f.atEnd()) {
        const QStringList row = QString::fromUtf8(f.readLine()).split(QLatin1Char('\t'));
        // A file counts when its password cell holds more than whitespace, and its name is taken
        // from the first column. With no password column, or no manifest to open, the list is
        // empty.
        if (column >= 0 && column < row.size() && !row[column].trimmed().isEmpty())
            names.append(row[0]);
    }
    return names;
}

CorpusState corpusState()
{
    const std::string dir = corpusDir().toStdString();
    if (!QFileInfo(corpusDir()).isDir()) {
        // Any value other than empty or "0" demands the corpus.
        const QString required = qEnvironmentVariable("QUILLET_REQUIRE_CORPUS");
        if (!required.isEmpty() && required != QStringLiteral("0"))
            return {CorpusState::Fail, "no corpus at " + dir + ", and QUILLET_REQUIRE_CORPUS is set"};
        return {CorpusState::Skip,
                "no corpus at " + dir + " (the real-world PDFs go in ../shared/corpus beside the clone)"};
    }
    if (corpusPdfs().isEmpty())
        return {CorpusState::Fail, "the corpus folder " + dir + " holds no PDF"};
    return {CorpusState::Usable, {}};
}

} // namespace quillet::test
