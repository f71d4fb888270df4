/*
 * Builds the dialog's controls and serves as the presenter's view. A button click calls a
 * presenter command, which reads and changes the rows through the view methods below; OK, Cancel
 * and Escape reach it through the overridden accept() and reject(). The list box holds the working
 * copy of the list, and rows are passed as zero-based indexes. Text crosses between Qt and the
 * presenter as UTF-8.
 */
#include "ui/dictionary_list_dialog.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "ui/dialog_font.h"
#include "ui/ids.h"
#include "ui/list_box.h"

namespace kanadamari {

// The presenter gets this view while the list box and entry field are still null. That works
// because its constructor only stores the pointers; nothing may call the view until both controls
// exist.
DictionaryListDialog::DictionaryListDialog(QWidget* owner, DictionaryStore* store,
                                           FileChooser chooser)
    : QDialog(owner), presenter_(this, store), chooser_(std::move(chooser)) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(QStringLiteral("辞書ファイルリスト"));
  setModal(true);
  setFont(DialogFont());
  // Measured from the dialog's own font before any placement, since the size, the controls and
  // AddButton() all scale by base_.
  base_ = BaseUnitsOfFont(font());
  // A row below the list holds OK and Cancel, which the desktop has no caption button for.
  setFixedSize(DialogSize(240, 148, base_));

  auto* label = new QLabel(QStringLiteral("辞書ファイル（上から検索されます）"), this);
  PlaceInDialogUnits(label, {14, 4, 187, 10}, base_);
  listBox_ = new ListBox(this);
  listBox_->setObjectName(QString::number(kDictionaryListBox));
  PlaceInDialogUnits(listBox_, {19, 16, 183, 82}, base_);
  // Beside the file chooser: an entry typed whole, such as another SKK server or a web service.
  entryField_ = new QLineEdit(this);
  entryField_->setObjectName(QString::number(kEntryField));
  entryField_->setPlaceholderText(
      QStringLiteral("skkserv://ホスト:ポート、https://... も入力できます"));
  PlaceInDialogUnits(entryField_, {19, 102, 183, 14}, base_);
  AddButton(kAddButton, "追加", {206, 16, 23, 16}, &DictionaryListPresenter::OnAdd);
  AddButton(kUpButton, "上へ", {206, 38, 23, 16}, &DictionaryListPresenter::OnUp);
  AddButton(kDownButton, "下へ", {206, 58, 23, 16}, &DictionaryListPresenter::OnDown);
  AddButton(kDeleteButton, "削除", {206, 80, 23, 16}, &DictionaryListPresenter::OnDelete);
  AddButton(kAddTypedButton, "登録", {206, 101, 23, 16}, &DictionaryListPresenter::OnAddTyped);

  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  PlaceInDialogUnits(box, {19, 124, 210, 18}, base_);
  // Object names carry the numeric control ids, so a control can be looked up by its number.
  box->button(QDialogButtonBox::Ok)->setObjectName(QString::number(kCommandOk));
  box->button(QDialogButtonBox::Cancel)->setObjectName(QString::number(kCommandCancel));
  // Some desktop styles put icons on standard buttons; a null icon removes them.
  for (QAbstractButton* button : box->buttons()) button->setIcon(QIcon());
  // Both signals end in the presenter, which closes through done(0). exec() therefore returns 0
  // after OK as well as after Cancel, and its result cannot tell them apart.
  connect(box, &QDialogButtonBox::accepted, this, &DictionaryListDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &DictionaryListDialog::reject);

  // Comes last because it inserts rows into listBox_ and measures them with its font.
  presenter_.Begin();
}

// Creates a child button whose click runs the given presenter member function on presenter_. It
// relies on base_ being set already.
void DictionaryListDialog::AddButton(int id, const char* text, const DialogRect& rect,
                                     void (DictionaryListPresenter::*command)()) {
  auto* button = new QPushButton(QString::fromUtf8(text), this);
  button->setObjectName(QString::number(id));
  PlaceInDialogUnits(button, rect, base_);
  connect(button, &QPushButton::clicked, this, [this, command] { (presenter_.*command)(); });
}

std::string DictionaryListDialog::TypedEntry() const {
  return entryField_->text().toStdString();
}

void DictionaryListDialog::ClearTypedEntry() {
  entryField_->clear();
}

int DictionaryListDialog::Count() const {
  return listBox_->count();
}

std::string DictionaryListDialog::Text(int row) const {
  // The row must exist, as item() returns null outside the list; the presenter passes a selected
  // row or one below Count().
  return listBox_->item(row)->text().toStdString();
}

void DictionaryListDialog::Insert(int row, const std::string& text) {
  listBox_->insertItem(row, QString::fromStdString(text));
}

void DictionaryListDialog::Remove(int row) {
  // takeItem() gives up ownership of the item, so it has to be deleted here.
  delete listBox_->takeItem(row);
}

int DictionaryListDialog::Selected() const {
  QListWidgetItem* item = listBox_->currentItem();
  // Qt can keep a current item that is not selected; without the second test a command would act
  // on a row the user does not see highlighted.
  return item != nullptr && item->isSelected() ? listBox_->row(item) : -1;
}

void DictionaryListDialog::Select(int row) {
  listBox_->setCurrentRow(row);
}

void DictionaryListDialog::SetHorizontalExtent(int pixels) {
  listBox_->SetHorizontalExtent(pixels);
}

int DictionaryListDialog::TextWidth(const std::string& text) const {
  // The list box's own font and style are used, since these decide how wide the text and the
  // scroll bar are drawn.
  QFontMetrics metrics(listBox_->font());
  return metrics.horizontalAdvance(QString::fromStdString(text)) +
         listBox_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, listBox_);
}

}  // namespace kanadamari
