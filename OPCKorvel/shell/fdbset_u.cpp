/*
 * Shows a DBSetState as widgets and keeps the two in step. The constructor first fills state_ from
 * the options, then builds three groups of controls, and FormCreate copies state_ into them. Each
 * click that affects other controls first copies the controls back into state_ with ReadControls.
 * The free functions of dbset_state_u.h then decide what is enabled and checked, and the member
 * UpdateAccessControls shows their answer. OK reads the controls once more before accepting, so
 * Result() matches what the operator left.
 */
#include "fdbset_u.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace korvel {

namespace {

QCheckBox* Check(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(QLatin1String(name));
  return box;
}

// The range is set before any value. A later setValue outside it is clamped, so a state disInt of
// 50000 shows as 43200, and ReadControls returns 43200.
QSpinBox* Number(QWidget* parent, const char* name, int min, int max) {
  auto* edit = new QSpinBox(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setRange(min, max);
  edit->setAlignment(Qt::AlignRight);
  return edit;
}

}  // namespace

TfrmDBSet::TfrmDBSet(const ProgramOptions& options, QWidget* parent)
    : QDialog(parent), state_(DBSetFromOptions(options)) {
  setObjectName(QStringLiteral("frmDBSet"));
  setWindowTitle(QStringLiteral("Настройки программы"));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  auto* help = new QPushButton(QStringLiteral("Помощь"), this);
  help->setObjectName(QStringLiteral("btnHelp"));
  // ReadControls does not read the access fields. They reach state_ only through chbxAccessOnClick
  // and btnPasEnterClick.
  connect(ok, &QPushButton::clicked, this, [this] {
    ReadControls();
    accept();
  });
  // Cancel reads nothing more. However, state_ may already hold values read by earlier clicks, so
  // Result() is meaningful only after the dialog was accepted.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The dialog only emits the signal. Whoever owns the dialog opens the help.
  connect(help, &QPushButton::clicked, this, &TfrmDBSet::HelpRequested);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeGeneralGroup());
  layout->addWidget(MakeValueTypeGroup());
  layout->addWidget(MakeNetworkGroup());
  layout->addLayout(buttons);
  // The dialog takes the layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // This comes last because it dereferences every control pointer set by the Make functions.
  FormCreate();
}

QWidget* TfrmDBSet::MakeGeneralGroup() {
  auto* group = new QGroupBox(QStringLiteral(" Общие настройки "), this);
  chbxAutoLoad_ = Check(group, "chbxAutoLoad", QStringLiteral("Автозагрузка последнего открытого проекта"));
  chbxAutoRun_ = Check(group, "chbxAutoRun", QStringLiteral("Автозапуск сбора данных при входе в программу"));
  chbxSaveOnExit_ =
      Check(group, "chbxSaveOnExit", QStringLiteral("Сохранение настроек программы при выходе"));
  chbxPictShow_ = Check(group, "chbxPictShow", QStringLiteral("Отображение картинок в дереве сети"));
  OPCCheckRun_ = Check(group, "OPCCheckRun", QStringLiteral("Автозапуск OPC сервера при входе в программу"));
  EmulCh_ = Check(group, "EmulCh", QStringLiteral("Показать кнопку эмуляции сбора данных"));
  GoToTray_ = Check(group, "GoToTray", QStringLiteral("Сворачивать в трей при запуске"));
  Deactivating_ = Check(group, "Deactivating", QStringLiteral("Исключать неотвечающие каналы из опроса"));
  Sync_ = Check(group, "Sync", QStringLiteral("Автоматическая синхронизация времени приборов"));

  DisIntEdit_ = Number(group, "DisIntEdit", kDisIntMin, kDisIntMax);
  DisIntEdit_->setGroupSeparatorShown(true);
  // Digit groups as a Russian reader writes them: "43 200".
  DisIntEdit_->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  DisIntLabels_[0] = new QLabel(QStringLiteral("Исключить ошибочные каналы из опроса на"), group);
  DisIntLabels_[1] = new QLabel(QStringLiteral("сек."), group);
  TimeSyncEdit_ = Number(group, "TimeSyncEdit", kSyncPeriodMin, kSyncPeriodMax);
  TimeSyncLabels_[0] = new QLabel(QStringLiteral("Период синхронизации времени в приборах"), group);
  TimeSyncLabels_[1] = new QLabel(QStringLiteral("час."), group);
  RepCount_ = Number(group, "RepCount", kRepCountMin, kRepCountMax);
  auto* repLabel = new QLabel(QStringLiteral("Число запросов к прибору до ошибки"), group);

  auto* grid = new QGridLayout(group);
  int row = 0;
  // Rows 0 to 7 hold these boxes across all three columns. Sync_ is placed later, below the
  // disable-interval row that depends on Deactivating_.
  for (QCheckBox* box : {chbxAutoLoad_, chbxAutoRun_, chbxSaveOnExit_, chbxPictShow_, OPCCheckRun_, EmulCh_,
                         GoToTray_, Deactivating_}) {
    grid->addWidget(box, row++, 0, 1, 3);
  }
  // Number fields in one column, their units in the next, under the box they depend on.
  auto addNumber = [&](QLabel* before, QSpinBox* edit, QLabel* after) {
    before->setIndent(20);
    grid->addWidget(before, row, 0);
    grid->addWidget(edit, row, 1);
    if (after) grid->addWidget(after, row, 2);
    ++row;
  };
  for (QSpinBox* edit : {DisIntEdit_, TimeSyncEdit_, RepCount_}) edit->setMinimumWidth(90);
  addNumber(DisIntLabels_[0], DisIntEdit_, DisIntLabels_[1]);
  grid->addWidget(Sync_, row++, 0, 1, 3);
  addNumber(TimeSyncLabels_[0], TimeSyncEdit_, TimeSyncLabels_[1]);
  addNumber(repLabel, RepCount_, nullptr);
  // This undoes the indent of 20 that addNumber gave the label.
  repLabel->setIndent(0);  // depends on no box
  grid->setColumnStretch(0, 1);

  // clicked fires only on the operator's clicks, not on setChecked. The setChecked calls in
  // FormCreate and UpdateAccessControls therefore never re-enter these handlers. ReadControls
  // comes first because the enabling is computed from state_.
  connect(chbxAutoLoad_, &QCheckBox::clicked, this, [this] {
    ReadControls();
    UpdateAccessControls();
  });
  // Deactivating_ and Sync_ decide whether the interval and the sync period can be edited.
  for (QCheckBox* box : {Deactivating_, Sync_}) {
    connect(box, &QCheckBox::clicked, this, [this] {
      ReadControls();
      UpdateAccessControls();
    });
  }
  return group;
}

QWidget* TfrmDBSet::MakeValueTypeGroup() {
  auto* group = new QGroupBox(QStringLiteral("Тип передаваемых данных"), this);
  // Both radio buttons share the group as parent, so Qt makes them mutually exclusive.
  // ReadControls still stores both flags.
  OPCstringRb_ = new QRadioButton(QStringLiteral("Строка"), group);
  OPCstringRb_->setObjectName(QStringLiteral("OPCstringRb"));
  OPCfloatRb_ = new QRadioButton(QStringLiteral("Число"), group);
  OPCfloatRb_->setObjectName(QStringLiteral("OPCfloatRb"));
  auto* layout = new QHBoxLayout(group);
  layout->addWidget(OPCstringRb_);
  layout->addWidget(OPCfloatRb_);
  layout->addStretch();
  return group;
}

QWidget* TfrmDBSet::MakeNetworkGroup() {
  gbNetwork_ = new QGroupBox(QStringLiteral(" Настройка сети "), this);
  gbNetwork_->setObjectName(QStringLiteral("gbNetwork"));
  chbxAccessOn_ =
      Check(gbNetwork_, "chbxAccessOn", QStringLiteral("Мажоритарная структура доступа к настройкам"));
  edAccess_ = new QLineEdit(gbNetwork_);
  edAccess_->setObjectName(QStringLiteral("edAccess"));
  // The field only shows the access text computed for it.
  edAccess_->setReadOnly(true);
  edPassword_ = new QLineEdit(gbNetwork_);
  edPassword_->setObjectName(QStringLiteral("edPassword"));
  edPassword_->setEchoMode(QLineEdit::Password);
  btnPasEnter_ = new QPushButton(QStringLiteral("Изменить"), gbNetwork_);
  btnPasEnter_->setObjectName(QStringLiteral("btnPasEnter"));
  auto* form = new QFormLayout(gbNetwork_);
  form->addRow(chbxAccessOn_);
  form->addRow(QStringLiteral("Уровень доступа"), edAccess_);
  auto* password = new QHBoxLayout;
  password->addWidget(edPassword_);
  password->addWidget(btnPasEnter_);
  form->addRow(QStringLiteral("Пароль"), password);
  connect(chbxAccessOn_, &QCheckBox::clicked, this, &TfrmDBSet::chbxAccessOnClick);
  connect(btnPasEnter_, &QPushButton::clicked, this, &TfrmDBSet::btnPasEnterClick);
  // Hidden in the design and never shown: access levels come into force through the
  // settings file only.
  gbNetwork_->setVisible(false);
  return gbNetwork_;
}

// setValue on the spin boxes emits nothing this dialog listens to. Only the final
// UpdateAccessControls sets the enabling.
void TfrmDBSet::FormCreate() {
  chbxAutoLoad_->setChecked(state_.autoLoad);
  OPCCheckRun_->setChecked(state_.opcCheckRun);
  EmulCh_->setChecked(state_.emul);
  chbxAutoRun_->setChecked(state_.autoRun);
  chbxSaveOnExit_->setChecked(state_.saveOnExit);
  chbxPictShow_->setChecked(state_.pictShow);
  GoToTray_->setChecked(state_.goToTray);
  OPCstringRb_->setChecked(state_.opcString);
  OPCfloatRb_->setChecked(state_.opcFloat);
  Deactivating_->setChecked(state_.deactivating);
  DisIntEdit_->setValue(state_.disInt);
  Sync_->setChecked(state_.sync);
  TimeSyncEdit_->setValue(state_.syncPeriod);
  RepCount_->setValue(state_.repCount);
  // This box is unchecked on every opening, whatever state_ holds.
  chbxAccessOn_->setChecked(false);
  UpdateAccessControls();
}

// Every control except the access box and the password field is copied into state_.
void TfrmDBSet::ReadControls() {
  state_.autoLoad = chbxAutoLoad_->isChecked();
  state_.autoRun = chbxAutoRun_->isChecked();
  state_.saveOnExit = chbxSaveOnExit_->isChecked();
  state_.pictShow = chbxPictShow_->isChecked();
  state_.opcCheckRun = OPCCheckRun_->isChecked();
  state_.emul = EmulCh_->isChecked();
  state_.goToTray = GoToTray_->isChecked();
  state_.deactivating = Deactivating_->isChecked();
  state_.disInt = DisIntEdit_->value();
  state_.sync = Sync_->isChecked();
  state_.syncPeriod = TimeSyncEdit_->value();
  state_.repCount = RepCount_->value();
  state_.opcString = OPCstringRb_->isChecked();
  state_.opcFloat = OPCfloatRb_->isChecked();
}

void TfrmDBSet::UpdateAccessControls() {
  // The qualification is needed because this member hides the free function of the same name.
  const DBSetEnabling e = korvel::UpdateAccessControls(state_);
  edAccess_->setText(QString::fromStdString(e.accessText));
  chbxAccessOn_->setEnabled(e.accessOnEnabled);
  edAccess_->setEnabled(e.accessFieldsEnabled);
  edPassword_->setEnabled(e.accessFieldsEnabled);
  btnPasEnter_->setEnabled(e.accessFieldsEnabled);
  chbxAutoRun_->setEnabled(e.autoRunEnabled);
  chbxAutoRun_->setChecked(state_.autoRun);
  DisIntEdit_->setEnabled(e.disIntEnabled);
  for (QLabel* l : DisIntLabels_) l->setEnabled(e.disIntEnabled);
  TimeSyncEdit_->setEnabled(e.syncPeriodEnabled);
  for (QLabel* l : TimeSyncLabels_) l->setEnabled(e.syncPeriodEnabled);
}

// The access box's state goes straight to SetAccessOn without ReadControls.
void TfrmDBSet::chbxAccessOnClick() {
  SetAccessOn(state_, chbxAccessOn_->isChecked());
  UpdateAccessControls();
}

// The password is passed as UTF-8 and the field keeps its text afterwards. An unknown word leaves
// the level as it was.
void TfrmDBSet::btnPasEnterClick() {
  EnterPassword(state_, edPassword_->text().toStdString());
  UpdateAccessControls();
}

}  // namespace korvel
