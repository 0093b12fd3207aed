#include "engine/run_pdf.h"

namespace quillet {

RunPdf::RunPdf(Platform &platform) : MyDynaPDFMBS(platform) {}

int RunPdf::Event_Error(int code, const QString &message, int type)
{
    // Once the user has cancelled, the file is given up: later errors of the
    // same document stop their operation without asking again.
    if (cancelled)
        return -1;
    ++errorCount;
    const int answer = MyDynaPDFMBS::Event_Error(code, message, type);
    if (answer < 0)
        cancelled = true;
    return answer;
}

QString creditLine()
{
    return QStringLiteral("Quillet - numbering of PDF documents");
}

void init_pdf(DynaPDFMBS &pdf)
{
    pdf.SetDocInfo(DynaPDFMBS::DiProducer, QStringLiteral("Quillet"));
    pdf.SetDocInfo(DynaPDFMBS::DiCreator, creditLine());
    pdf.SetUseVisibleCoords(true);
    pdf.SetImportFlags(kImportEverything);
}

} // namespace quillet
