#pragma once

#include <QImage>
#include <QStringList>

class QAbstractItemView;
class QModelIndex;
class QWidget;

// What a user would see as broken in root as laid out now, one line per fault: a widget given
// less than its minimum size, a single-line label too narrow for its text, a widget of a layout
// that overlaps another of that layout or sticks out of its parent, a toolbar action pushed into
// the overflow menu. Empty when nothing is cut or overlaps.
[[nodiscard]] QStringList layoutFaults(QWidget& root);

// The last 90 pixels of row as list paints it now: where a file row draws its level mark.
[[nodiscard]] QImage markCorner(QAbstractItemView& list, const QModelIndex& row);
