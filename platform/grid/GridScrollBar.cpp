// SPDX-License-Identifier: MIT
#include "GridScrollBar.h"

#include "DataSet.h"

#include <algorithm>

namespace DBGridParts {

GridScrollBar::GridScrollBar(GridHost* grid, QObject* parent)
    : QObject(parent), grid_(grid), bar_(new QScrollBar(Qt::Vertical)) {
    bar_->setRange(0, 0);
    bar_->setEnabled(false);
    bar_->setFocusPolicy(Qt::NoFocus);
    connect(bar_, &QScrollBar::actionTriggered, this, [this](int action) { act(action); });
    connect(bar_, &QScrollBar::sliderReleased, this, [this] { sync(); });
}

void GridScrollBar::countChanged() {
    // A count that comes in mid-drag waits for the slider to be let go.
    if (bar_ && bar_->isSliderDown())
        return;
    sync();
}

void GridScrollBar::sync() {
    if (!bar_)
        return;
    const QSignalBlocker blocker(bar_);
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet || dataSet->IsEmpty()) {
        bar_->setRange(0, 0);
        bar_->setEnabled(false);
        return;
    }
    bar_->setEnabled(true);
    // Before the count is in, where the key range puts the record.
    const int count = dataSet->EstimatedRecordCount();
    const int number = dataSet->EstimatedRecNo();
    if (count > 0 && number > 0) {
        bar_->setRange(1, count);
        bar_->setPageStep(grid_->visibleRows());
        bar_->setSingleStep(1);
        bar_->setValue(number);
    } else if (count > 0 && dataSet->State() == dsInsert && bar_->minimum() == 1) {
        // A new record has no number yet; the bar stays where it was.
        bar_->setMaximum(count);
    } else {
        // Where the cursor is in numbers is not known yet: top, middle or bottom.
        bar_->setRange(0, 2);
        bar_->setPageStep(1);
        bar_->setValue(dataSet->Bof() ? 0 : dataSet->Eof() ? 2 : 1);
    }
}

void GridScrollBar::act(int action) {
    TDataSet* dataSet = grid_->openDataSet();
    if (!dataSet || !bar_)
        return;
    const bool numbered = bar_->minimum() == 1;
    // A numbered bar's range may be an estimate the count has changed since.
    const int count = dataSet->EstimatedRecordCount();
    const int target =
        numbered && count > 0
            ? int(std::clamp<qint64>(qint64(bar_->sliderPosition()) * count / bar_->maximum(), 1,
                                     count))
            : bar_->sliderPosition();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        grid_->scrollBy(1);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        grid_->scrollBy(-1);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        grid_->scrollBy(grid_->visibleRows());
        break;
    case QAbstractSlider::SliderPageStepSub:
        grid_->scrollBy(-grid_->visibleRows());
        break;
    case QAbstractSlider::SliderToMinimum:
        grid_->scrollTo([dataSet] { dataSet->First(); });
        break;
    case QAbstractSlider::SliderToMaximum:
        grid_->scrollTo([dataSet] { dataSet->Last(); });
        break;
    case QAbstractSlider::SliderMove:
        grid_->scrollTo([&] {
            if (numbered)
                dataSet->SetEstimatedRecNo(target);
            else if (target <= bar_->minimum())
                dataSet->First();
            else if (target >= bar_->maximum())
                dataSet->Last();
        });
        break;
    default:
        break;
    }
    // The bar shows where the dataset is, whatever the action asked for; the
    // slider takes this position once the action is over.
    sync();
}

} // namespace DBGridParts
