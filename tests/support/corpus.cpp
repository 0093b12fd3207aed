#include "support/corpus.h"

#include <QDir>
#include <QFileInfo>

namespace quillet::test {

QString corpusDir()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILLET_CORPUS_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(QUILLET_CORPUS_DIR) : fromEnvironment;
}

QStringList corpusPdfs()
{
    return QDir(corpusDir()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

QStringList corpusShard(int shard, int count)
{
    const QStringList all = corpusPdfs();
    QStringList share;
    for (qsizetype i = shard; i < all.size(); i += count)
        share.append(all[i]);
    return share;
}

CorpusState corpusState()
{
    const std::string dir = corpusDir().toStdString();
    if (!QFileInfo(corpusDir()).isDir()) {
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
