// SPDX-License-Identifier: MIT
#include "GridModel.h"

#include <algorithm>

namespace DBGridParts {

GridModel::Row GridModel::ReadRow(const TDataSet& dataSet, int record,
                                  const QList<TField*>& fields) {
    Row row;
    row.cells.reserve(fields.size());
    row.texts.reserve(fields.size());
    for (TField* field : fields) {
        const QVariant value = dataSet.BufferValue(record, field->Index());
        row.append(field, value, field->DisplayText(value));
    }
    return row;
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(fields_.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size() || index.column() >= fields_.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return rows_.at(index.row()).cells.value(index.column());
    case Qt::EditRole:
        if (rows_.at(index.row()).partial && wholeText_)
            return wholeText_(index.row(), index.column());
        return rows_.at(index.row()).texts.value(index.column());
    case Qt::TextAlignmentRole:
        return rows_.at(index.row()).right.value(index.column())
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole && section >= 0 && section < fields_.size())
            return fields_.at(section)->FieldName();
        return {};
    }
    if (role == IndicatorRole && section >= 0 && section < rows_.size())
        return rows_.at(section).mark;
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.column() >= fields_.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // A field not described yet is taken as editable: describing it would
    // ask the database while painting. Its editor asks, and refuses then.
    const TField* field = fields_.at(index.column());
    if (!field->DataSet()->FieldsDescribed() || !field->ReadOnly())
        flags |= Qt::ItemIsEditable;
    return flags;
}

void GridModel::reset(QList<TField*> fields, QList<Row> rows) {
    beginResetModel();
    fields_ = std::move(fields);
    rows_ = std::move(rows);
    endResetModel();
}

void GridModel::show(QList<Row> rows, int shift) {
    if (rows.size() != rows_.size())
        shift = 0;
    const int kept = int(std::min(rows.size(), rows_.size()));
    if (rows.size() < rows_.size()) {
        beginRemoveRows({}, int(rows.size()), int(rows_.size()) - 1);
        rows_.resize(rows.size());
        endRemoveRows();
    }
    // Cells that differ from what is on screen, and marks that moved.
    QList<QPair<int, int>> changed;
    QList<int> marks;
    for (int r = 0; r < kept; ++r) {
        const int was = r + shift;
        const Row* shown = was >= 0 && was < kept ? &rows_[was] : nullptr;
        for (int c = 0; c < fields_.size(); ++c)
            if (!shown || shown->texts.value(c) != rows[r].texts.value(c) ||
                shown->right.value(c) != rows[r].right.value(c))
                changed.append({r, c});
        if (!shown || shown->mark != rows[r].mark)
            marks.append(r);
    }
    if (rows.size() > rows_.size()) {
        beginInsertRows({}, int(rows_.size()), int(rows.size()) - 1);
        rows_ = std::move(rows);
        endInsertRows();
    } else {
        rows_ = std::move(rows);
    }
    // Cell by cell while few changed; a window that jumped changes them all.
    if (changed.size() > kept * fields_.size() / 2) {
        emit dataChanged(index(0, 0), index(kept - 1, int(fields_.size()) - 1));
    } else {
        for (const auto& [r, c] : changed)
            emit dataChanged(index(r, c), index(r, c));
    }
    // headerDataChanged would have the table view lay out and repaint
    // everything; the one section is enough.
    if (markChanged_)
        for (int r : marks)
            markChanged_(r);
}

bool GridModel::isNumeric(const TField* field) {
    switch (field->DataType()) {
    case ftInteger:
    case ftLargeint:
    case ftFloat:
    case ftBCD:
        return true;
    default:
        return false;
    }
}

QString GridModel::CellText(const QString& text) {
    constexpr qsizetype kChars = 256;
    const qsizetype scan = std::min(text.size(), kChars + 1);
    qsizetype cut = -1;
    for (qsizetype i = 0; i < scan && cut < 0; ++i)
        if (text[i] == u'\n' || text[i] == u'\r')
            cut = i;
    if (cut < 0) {
        if (text.size() <= kChars)
            return text;
        cut = kChars;
    }
    return text.left(cut) + QChar(0x2026);
}

bool GridModel::alignedRight(const TField* field, const QVariant& value) {
    if (!value.isValid() || field->DataType() == ftBoolean)
        return isNumeric(field);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return true;
    case QMetaType::QString:
        return field->DataType() == ftBCD;
    default:
        return false;
    }
}

} // namespace DBGridParts
