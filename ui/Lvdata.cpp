/*
 * A flat, list-style QTreeView whose model stores only a row count and the column captions,
 * fetching every cell's text and image from the owner's callbacks when the view asks for them.
 * TListViewData holds the model and its image list, and passes its row operations on as the
 * model's insert, remove, reset and dataChanged notifications. Focus and selection changes from
 * the selection model come back through reportChange, which calls OnLVDChange and then emits
 * lvdChanged. Tool tips come from the owner, or are the full text of a cell cut short by its
 * column.
 */
#include "ui/Lvdata.h"

#include <algorithm>

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QModelRoleDataSpan>
#include <QToolTip>

// The model behind the view: a row count and the column captions, nothing else.
class TListViewDataModel : public QAbstractTableModel {
public:
    // The owner is both the QObject parent, so it deletes the model, and the object every cell
    // request is sent to.
    explicit TListViewDataModel(TListViewData* owner) : QAbstractTableModel(owner), owner_(owner) {}

    // A valid parent gets zero rows and columns, so the tree view has nothing to expand and stays
    // a flat list.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(captions_.size());
    }

    // Each call asks the owner again, because nothing is cached. Decorations come only for column
    // 0, and an image index outside the image list gives no decoration.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole) {
            std::string text;
            int image = -1;
            owner_->askOwner(LVIF_TEXT, index.row(), index.column(), text, image);
            return QString::fromStdString(text);
        }
        if (role == Qt::DecorationRole && index.column() == 0) {
            std::string text;
            int image = -1;
            owner_->askOwner(LVIF_IMAGE, index.row(), 0, text, image);
            QIcon icon = owner_->imageAt(image);
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        return {};
    }

    // The delegate asks for all roles of a cell at once: one request to the
    // owner then answers both the text and the image.
    void multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const override {
        bool wantText = false;
        bool wantImage = false;
        for (QModelRoleData& rd : roleDataSpan) {
            // Every role is cleared first, so roles this model does not handle come back empty
            // rather than stale.
            rd.clearData();
            wantText = wantText || rd.role() == Qt::DisplayRole;
            wantImage = wantImage || rd.role() == Qt::DecorationRole;
        }
        if (!index.isValid()) return;
        // As in data(), images are served only in column 0.
        wantImage = wantImage && index.column() == 0;
        // For example, Display plus Decoration on column 2 gives mask 1 (text only); on column 0
        // it gives 3, and one request answers both.
        const int mask = (wantText ? LVIF_TEXT : 0) | (wantImage ? LVIF_IMAGE : 0);
        // A span asking only for roles like font or tool tip reaches the owner with no request at
        // all.
        if (mask == 0) return;
        std::string text;
        int image = -1;
        owner_->askOwner(mask, index.row(), index.column(), text, image);
        QIcon icon = wantImage ? owner_->imageAt(image) : QIcon();
        for (QModelRoleData& rd : roleDataSpan) {
            if (rd.role() == Qt::DisplayRole) rd.setData(QString::fromStdString(text));
            if (rd.role() == Qt::DecorationRole && !icon.isNull()) rd.setData(icon);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < static_cast<int>(captions_.size()))
            return captions_[static_cast<size_t>(section)];
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                               : Qt::NoItemFlags;
    }

    // A reset rather than column inserts, because the number of columns itself may change.
    void setCaptions(std::vector<QString> captions) {
        beginResetModel();
        captions_ = std::move(captions);
        endResetModel();
    }

    // A negative count becomes 0. Growing from 3 to 5 inserts rows 3..4 at the end, shrinking from
    // 5 to 2 removes rows 2..4, and an equal count sends nothing.
    void setCount(int count) {
        count = std::max(count, 0);
        if (count > rows_) {
            beginInsertRows(QModelIndex(), rows_, count - 1);
            rows_ = count;
            endInsertRows();
        } else if (count < rows_) {
            beginRemoveRows(QModelIndex(), count, rows_ - 1);
            rows_ = count;
            endRemoveRows();
        }
    }

    void insertAt(int index) {
        // Out-of-range positions are pulled to the ends: with 4 rows, 9 becomes 4 (append) and -3
        // becomes 0.
        index = std::clamp(index, 0, rows_);
        beginInsertRows(QModelIndex(), index, index);
        ++rows_;
        endInsertRows();
    }

    // The row must lie in 0..rows_-1; lvdRemove checks this before calling.
    void removeAt(int index) {
        beginRemoveRows(QModelIndex(), index, index);
        --rows_;
        endRemoveRows();
    }

    void clear() {
        beginResetModel();
        rows_ = 0;
        endResetModel();
    }

    void rowsChanged(int first, int last) {
        // With no columns there is no valid index to span, and lvdRedraw passes first > last when
        // its count is 0 or less.
        if (captions_.empty() || first > last) return;
        // The range spans every column, so every cell of those rows is asked for again on the next
        // paint.
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    }

    int rows() const { return rows_; }

private:
    TListViewData* owner_;
    int rows_ = 0;
    std::vector<QString> captions_;
};

TListViewData::TListViewData(QWidget* parent)
    : QTreeView(parent), model_(new TListViewDataModel(this)) {
    // setModel also creates the selection model, so it must come before the selectionModel()
    // connections below.
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Row heights come from one row, so the view does not have to ask the owner about every row to
    // lay out the list.
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(16, 16));
    setTextElideMode(Qt::ElideRight);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);

    // Header clicks only go out as columnClicked; the view itself does not sort.
    connect(header(), &QHeaderView::sectionClicked, this, &TListViewData::columnClicked);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TListViewData::onCurrentChanged);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TListViewData::onSelectionChanged);
}

TListViewData::~TListViewData() = default;

void TListViewData::askOwner(int mask, int row, int column, std::string& text, int& image) {
    // Counts every request, whether or not a callback is set.
    ++cellRequests_;
    if (OnLVFastDisplay) OnLVFastDisplay(this, mask, text, column, row, image);
    if (OnLVFastDisplayShort) {
        // The record holds references to the same text and image, so the short callback sees what
        // OnLVFastDisplay wrote and can overwrite it.
        LVDispItem item{.mask = mask, .row = row, .column = column, .text = text, .image = image};
        OnLVFastDisplayShort(this, item);
    }
}

QIcon TListViewData::imageAt(int index) const {
    // Indexes outside the list, -1 included, give a null icon.
    if (index < 0 || index >= images_.size()) return {};
    return images_[index];
}

void TListViewData::lvdSetColumns(const std::vector<LVColumn>& columns) {
    std::vector<QString> captions;
    for (const LVColumn& c : columns) captions.push_back(c.caption);
    // The captions go first: the header has sections to size only once the model's reset has
    // created the columns.
    model_->setCaptions(std::move(captions));
    QHeaderView* h = header();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const LVColumn& c = columns[static_cast<size_t>(i)];
        h->resizeSection(i, c.width);
        // autoSize wins over fixed when both are set.
        h->setSectionResizeMode(i, c.autoSize ? QHeaderView::Stretch
                                   : c.fixed  ? QHeaderView::Fixed
                                              : QHeaderView::Interactive);
    }
}

void TListViewData::setImages(const QList<QIcon>& images) {
    images_ = images;
    // The model is unchanged, so a repaint is enough; the repainted cells ask for their image
    // indexes again.
    viewport()->update();
}

void TListViewData::lvdSetCount(int count) {
    model_->setCount(count);
}

int TListViewData::lvdGetCount() const {
    return model_->rows();
}

void TListViewData::lvdClearAll() {
    model_->clear();
    viewport()->repaint();
}

void TListViewData::lvdRedraw(int count) {
    // With 10 rows, count 4 refreshes rows 0..3 and count 20 refreshes rows 0..9; count 0
    // refreshes nothing but still repaints.
    model_->rowsChanged(0, std::min(count, model_->rows()) - 1);
    viewport()->repaint();
}

void TListViewData::lvdUpdate(int index) {
    if (index < 0 || index >= model_->rows()) return;
    model_->rowsChanged(index, index);
}

void TListViewData::lvdRemove(int index) {
    if (index < 0 || index >= model_->rows()) return;
    model_->removeAt(index);
}

int TListViewData::lvdItemSelected(int index) const {
    // A row outside the list counts as not selected.
    if (index < 0 || index >= model_->rows()) return 0;
    return selectionModel()->isRowSelected(index, QModelIndex()) ? 1 : 0;
}

void TListViewData::lvdSetSelected(int index, int selected) {
    const int rows = model_->rows();
    if (rows == 0 || index < -1 || index >= rows) return;
    // With 5 rows, index -1 covers rows 0..4; index 5 or any index on an empty list does nothing.
    // The Rows flag widens the column-0 range to whole rows.
    const int first = index == -1 ? 0 : index;
    const int last = index == -1 ? rows - 1 : index;
    QItemSelection range(model_->index(first, 0), model_->index(last, 0));
    selectionModel()->select(
        range, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                   QItemSelectionModel::Rows);
}

int TListViewData::lvdIndexFocused() const {
    const QModelIndex current = selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TListViewData::lvdSetIndexFocused(int index) {
    if (index < 0 || index >= model_->rows()) return;
    // Focus alone: the selection stays as it is.
    selectionModel()->setCurrentIndex(model_->index(index, 0), QItemSelectionModel::NoUpdate);
}

void TListViewData::lvdGoto(int index) {
    if (index < 0 || index >= model_->rows()) return;
    // The focus is read before it moves. If it is already on index, that row is deselected and
    // then selected again.
    const int previous = lvdIndexFocused();
    if (previous != -1) lvdSetSelected(previous, 0);
    lvdSetIndexFocused(index);
    lvdSetSelected(index, 1);
    scrollTo(model_->index(index, 0), QAbstractItemView::EnsureVisible);
}

void TListViewData::lvdSelectAll(char select) {
    lvdSetSelected(-1, select ? 1 : 0);
}

// Toggle flips each row on its own: selected rows are deselected and the others are selected.
void TListViewData::lvdInvertSelect() {
    const int rows = model_->rows();
    if (rows == 0) return;
    QItemSelection all(model_->index(0, 0), model_->index(rows - 1, 0));
    selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

// The data value is not stored; insertAt clamps the position.
void TListViewData::lvdAdd(int index, long /*data*/) {
    model_->insertAt(index);
}

void TListViewData::lvdAddCount(int count) {
    // The reset empties the list first, so it ends with count rows (none when count is 0 or less),
    // whatever it held before.
    model_->clear();
    model_->setCount(count);
    viewport()->repaint();
}

// The same settings the constructor makes.
void TListViewData::lvdSetFullRow() {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
}

void TListViewData::keyboardSearch(const QString& /*search*/) {}

bool TListViewData::viewportEvent(QEvent* event) {
    // Only tool tip events are handled here; all others go to the base view.
    if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QRect cell = visualRect(index);
    std::string text;
    if (index.isValid() && OnLVToolTip) OnLVToolTip(this, index.row(), index.column(), text);
    // sizeHintForIndex reads the cell's display text through data(), so this check sends a request
    // to the owner on its own.
    if (index.isValid() && text.empty() && sizeHintForIndex(index).width() > cell.width()) {
        int image = -1;
        askOwner(LVIF_TEXT, index.row(), index.column(), text, image);
    }
    if (text.empty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        // Passing the cell's rectangle hides the tip once the pointer leaves that cell.
        QToolTip::showText(help->globalPos(), QString::fromStdString(text), viewport(), cell);
    }
    return true;
}

void TListViewData::onCurrentChanged(const QModelIndex& current, const QModelIndex& /*previous*/) {
    // The row is -1 when there is no current index, as after a reset.
    reportChange(LVChange{.row = current.isValid() ? current.row() : -1, .changed = LVIS_FOCUSED});
}

void TListViewData::onSelectionChanged(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
    // Sums the heights of the selected and deselected ranges, keeping the top of the last range.
    // For example, clicking row 7 while row 3 was selected gives 2 rows and reports -1, while
    // selecting only row 7 reports 7.
    long long rows = 0;
    int row = -1;
    for (const QItemSelection* s : {&selected, &deselected}) {
        for (const QItemSelectionRange& r : *s) {
            rows += r.height();
            row = r.top();
        }
    }
    if (rows == 0) return;
    reportChange(LVChange{.row = rows == 1 ? row : -1, .changed = LVIS_SELECTED});
}

void TListViewData::reportChange(const LVChange& change) {
    // The callback runs before the signal is emitted.
    if (OnLVDChange) OnLVDChange(this, change);
    emit lvdChanged(change);
}
