// SPDX-License-Identifier: MIT
#pragma once
//
//  W A R N I N G
//  -------------
// Not public API: the two query items of a page's request, read straight from the target.

#include <QtCore/QByteArray>

namespace kyQueryItems {

struct PageItems
{
    QByteArray params;
    QByteArray callback;
};

// Reads the first "params" and "callback" items of a raw query in one pass, decoded exactly as QUrl
// and QUrlQuery decode them (percent escapes undone, '+' kept as '+'), as UTF-8. Returns false, and
// leaves items as they were, for any query the pass does not cover: raw bytes outside printable
// ASCII, escapes that decode to control or non-ASCII bytes, or an escape in an item's name. The
// caller then asks QUrlQuery.
bool readPageItems(const QByteArray &query, PageItems &items);

} // namespace kyQueryItems
