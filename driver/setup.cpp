// The driver's entry point: the table of operations and the format name.

#include <cstring>

#include "qelcals.h"

namespace {
// (description, pattern) pairs closed by an empty string, the form a
// file-open dialog takes as a filter.
constexpr char FormatNameRecord[QelFormatNameSize] = "CALS Files (*.CAL)\0*.cal\0";
static_assert(sizeof "CALS Files (*.CAL)\0*.cal\0" == QelFormatNameSize, "format-name record");

constexpr QelIFTable OperationTable = {
    QelCalsNew,           QelCalsNew2,           QelCalsFree,          QelCalsError,        QelCalsDocOpen,
    QelCalsDocClose,      QelCalsDocTags,        QelCalsDocPageCount,  QelCalsDocPageCheck, QelCalsDocPageMove,
    QelCalsDocPageDelete, QelCalsPageOpen,       QelCalsPageReset,     QelCalsPageClose,    QelCalsPageTags,
    QelCalsPageRead,      QelCalsPageWrite,      QelCalsPageGetData,   QelCalsGetName,      QelCalsSetIOFns,
    QelCalsGetIOFns,      QelCalsGetFormatCount, QelCalsGetFormatName,
};
} // namespace

extern "C" int32_t QelIFSetup(int32_t *interfaceNumber, QelIFTable *table) noexcept
{
    if (interfaceNumber == nullptr || table == nullptr)
        return QelErrBadParameter;
    *table = OperationTable;
    *interfaceNumber = QelInterfaceNumber;
    return 0;
}

extern "C" int32_t QelCalsGetName(char *buffer) noexcept
{
    if (buffer == nullptr)
        return QelErrBadParameter;
    std::memcpy(buffer, FormatNameRecord, QelFormatNameSize);
    return 0;
}
