/*
 * Builds, once, the read-only table of instrument types that the serial code looks up by type code
 * or by name. Rows() lists each type as a compact Row that points at shared command and error
 * sets. MakeEntry expands a Row into a TDeviceInfo: it sets one bit and one form for each listed
 * command, and one bit and one CP1251 text for each listed error code. Build runs MakeEntry over
 * every row, and Catalogue keeps the result in a function-local static, so the pointers the
 * lookups return stay valid until the program ends.
 */
#include "catalogue.h"

#include <initializer_list>
#include <utility>

#include "platform/cp1251.h"

namespace serlink {
namespace {

// A run of command numbers that all share one request and answer form. The sets below group
// commands this way so that each form is written once.
struct FormGroup {
  std::initializer_list<int> commands;
  CommandForm form;
};
using CommandSet = std::initializer_list<FormGroup>;

// Command sets (request form, answer form). C0 also accepts every command 2..255 as (2, 2).
const CommandSet kC0 = {{{0}, {0, 1}}, {{1}, {1, 1}}};
// Same contents as kC0, but kept as a separate object. MakeEntry compares the pointer with &kC0 to
// add the wildcard commands 2..255, so rows that point here get only commands 0 and 1.
const CommandSet kC1 = {{{0}, {0, 1}}, {{1}, {1, 1}}};
const CommandSet kC2 = {{{0}, {0, 1}}, {{1, 6}, {1, 1}}};
const CommandSet kC3 = {{{0}, {0, 1}}, {{1, 3, 5, 7, 9, 10}, {1, 1}}, {{2, 4, 6, 8, 11}, {1, 0}}};
// A form of {0, 0}, as for 11, 13, 14 and 255, is request form 0 with answer form 0.
// ExchangeRegister refuses any request form other than 0 or 1, and AnalyseRegisterAnswer decodes
// only answer form 1.
const CommandSet kC4 = {{{0, 3, 6}, {0, 1}}, {{1}, {1, 1}}, {{2, 4, 5, 7, 8, 9}, {1, 0}},
                        {{11, 13, 14, 255}, {0, 0}}};
// Command numbers must stay below 256, the size of the Commands bitset and the CommandForms array.
// 254 and 255 are the highest that fit, and bitset::set throws std::out_of_range for a larger
// number.
const CommandSet kC5 = {{{0, 3, 7, 254}, {0, 1}}, {{1, 8}, {1, 1}}, {{2, 4, 5, 6, 9, 10}, {1, 0}},
                        {{255}, {0, 0}}};

using ErrorSet = std::initializer_list<std::pair<int, const char*>>;

// Rows that point here get a clear ErrorCodes and an empty text in every ErrorTexts slot.
const ErrorSet kE0 = {};
// Each pair is an error code and its UTF-8 text. MakeEntry stores the CP1251 form at
// ErrorTexts[code], so codes must be below 256. Two codes may share a text, as 0 and 1 do here.
const ErrorSet kE1 = {{0, "Прибор неисправен и требует ремонта"},
                      {1, "Прибор неисправен и требует ремонта"},
                      {2, "Входной сигнал превышает максимально допустимый уровень"},
                      {3, "Не существующий номер канала"}};
const ErrorSet kE2 = {{0, "Прибор неисправен и требует ремонта"},
                      {1, "Обрыв в цепи датчика"},
                      {2, "Входной сигнал превышает максимально допустимый уровень(переполнение)"},
                      {3, "Не существующий номер канала"},
                      {6, "Измеряемые данные недоступны(например, сразу после включения прибора)"}};
const ErrorSet kE3 = {{0, "Ошибок нет"},
                      {1, "Прибор неисправен и требует ремонта"},
                      {2, "Переполнение"},
                      {3, "Неверная контрольная сумма при чтении чисел из eeprom"},
                      {4, "Получена неверная команда"}};
const ErrorSet kE4 = {{0, "Прибор неисправен и требует ремонта"},
                      {1, "Переполнение АЦП (вниз) или обрыв датчика"},
                      {3, "Не существующий номер канала"},
                      {6, "Измеряемые данные недоступны (например, сразу после включения прибора)"},
                      {8, "Переполнение АЦП (вверх)"},
                      {9, "Прибор неисправен и требует ремонта"}};
// Codes need not be contiguous. Gaps, such as 1 to 16 here, stay unset in ErrorCodes and empty in
// ErrorTexts.
const ErrorSet kE5 = {
    {0, "Ошибок нет"},
    {17, "Неопознанная команда"},
    {18, "Неверный тип данных команды"},
    {19, "Превышение максимального адреса EEPROM"},
    {20, "Ошибка EEPROM"},
    {21, "Ошибка контрольной суммы EEPROM"},
    {22, "Превышение максимального адреса знакоместа индикатора"},
    {23, "Доступ к EEPROM запрещен"},
    {49, "Обрыв датчика"},
    {50, "АЦП не готов. Прошло недостаточно времени от момента включения или изменения параметров АЦП"},
    {51, "Выход за границу диапазона"},
    {52, "Ошибка АЦП по таймауту"},
    {53, "АЦП сообщает об ошибке EEPROM"}};
const ErrorSet kE6 = {{0, "Прибор неисправен и требует ремонта"},
                      {1, "Переполнение АЦП (вниз) или обрыв датчика"},
                      {3, "Не существующий номер канала"},
                      {6, "Измеряемые данные недоступны (например, сразу после включения прибора)"},
                      {8, "Переполнение АЦП (вверх)"}};
const ErrorSet kE7 = {{0, "Ошибок нет"}};
const ErrorSet kE8 = {{0, "Ошибок нет"},
                      {21, "Неопознанная команда"},
                      {22, "Неверный тип данных команды"},
                      {23, "Превышение максимального адреса"},
                      {24, "Ошибка EEPROM прибора"}};
const ErrorSet kE9 = {{0, "Ошибок нет"},
                      {1, "Ошибка компенсатора"},
                      {2, "Обрыв в цепи датчика"},
                      {3, "Ошибка базы данных"},
                      {4, "Выход за границы диапазона"}};
// 101 is the largest code in any set and still falls inside the 256-entry range.
const ErrorSet kE10 = {{0, "Ошибок нет"},
                       {1, "Обрыв в цепи датчика"},
                       {2, "Результат выходит за разрядную сетку"},
                       {3, "Несуществующий номер канала"},
                       {4, "Ошибка чтения EEPROM"},
                       {5, "Ошибка записи EEPROM"},
                       {6, "Нет результата"},
                       {8, "Переполнение АЦП (верх)"},
                       {9, "АЦП завис"},
                       {10, "Неизвестна температура холодного спая"},
                       {11, "Ошибка контрольной суммы в АЦП"},
                       {12, "Ошибка измерения напряжения на входе АЦП"},
                       {13, "Переполнение АЦП (низ)"},
                       {14, "Неизвестный тип датчика"},
                       {15, "Ошибка данных EEPROM"},
                       {16, "Ошибочный номер параметра"},
                       {17, "Ошибочное значение параметра"},
                       {18, "Ошибка расчета тренда"},
                       {19, "Ошибка измерения опорных напряжений АЦП"},
                       {20, "Измеренное значение больше 32767"},
                       {21, "Неизвестный тип вторичной обработки"},
                       {22, "Ошибка в параметрах вторичной обработки"},
                       {23, "Ошибка прав доступа"},
                       {24, "Несуществующий файл"},
                       {25, "Попытка записи за пределами файла"},
                       {26, "Превышение размера буфера записи"},
                       {101, "Сбой во внутреннем ОЗУ"}};

// Compact source form of one TDeviceInfo. Command and error sets are shared by pointer between
// rows and expanded into each entry by MakeEntry.
struct Row {
  uint16_t type;
  const char* name;
  uint16_t replyTime;
  uint16_t channels;
  uint16_t extra;
  // Channel groups in brackets, with the numbers in a group separated by commas, as in
  // "[0,8][1,9]". The string is copied into ChannelMap unchanged.
  std::string map;
  const CommandSet* commands;
  const ErrorSet* errors;
  ProtocolKind protocol;
};

// "[0][1]...[n-1]"
std::string OneNumberGroups(int first, int count) {
  // Example: first 1 and count 3 give "[1][2][3]". A count of 0 or less gives an empty string.
  std::string map;
  for (int i = 0; i < count; ++i) map += "[" + std::to_string(first + i) + "]";
  return map;
}

const std::string kLoska3 = "[1,4,7,10,13][2,5,8,11,14][3,6,9,12,15]";
const std::string kLoska6 =
    "[1,7,13,19,25][2,8,14,20,26][3,9,15,21,27][4,10,16,22,28][5,11,17,23,29][6,12,18,24,30]";
// One-letter aliases keep each table row on one line.
constexpr auto T = ProtocolKind::kText;
constexpr auto R = ProtocolKind::kRegister;

// Type codes ascend but have gaps (no 14, 24 or 26, among others), and FindDeviceByType finds
// nothing for a code in a gap. The vector is rebuilt on each call, but only Build calls this,
// once, through Catalogue's static.
std::vector<Row> Rows() {
  return {
      {0, "Unknown device", 1200, 0, 0, "", &kC0, &kE0, T},
      {1, "Velot-610", 400, 8, 8, "[0,8][1,9][2,10][3,11][4,12][5,13][6,14][7,15]", &kC1, &kE1, T},
      {2, "Velot-620", 400, 4, 8, "[0,4,8][1,5,9][2,6,10][3,7,11]", &kC1, &kE1, T},
      {3, "Drimo-711", 400, 1, 2, "[0,1,2]", &kC1, &kE2, T},
      {4, "Drimo-712", 400, 1, 2, "[0,1,2]", &kC1, &kE2, T},
      {5, "Drimo-713", 400, 1, 2, "[0,1,2]", &kC1, &kE2, T},
      {6, "Velot-630", 400, 8, 0, OneNumberGroups(0, 9), &kC1, &kE1, T},
      {7, "Loska-810", 400, 3, 12, kLoska3, &kC3, &kE3, T},
      {8, "Velot-640", 400, 6, 12, "[0,8,16][1,9,17][2,10,18][3,11,19][4,12,20][5,13,21]", &kC2, &kE4, T},
      {9, "Drimo-720", 150, 1, 3, "[0,1,2,3]", &kC4, &kE5, T},
      {10, "Tavik-128", 400, 128, 0, OneNumberGroups(0, 128), &kC2, &kE6, T},
      {11, "Loska-820", 400, 6, 24, kLoska6, &kC3, &kE3, T},
      {12, "Nemar-5", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {13, "Fyrda-7", 1200, 3, 0, "[0][1][2]", &kC5, &kE8, T},
      {15, "Quarn-900", 2000, 3, 0, "[1][2][3]", &kC3, &kE3, T},
      {16, "Velot-650", 400, 8, 0, OneNumberGroups(1, 8), &kC1, &kE7, T},
      {17, "Velot-660", 400, 8, 0, OneNumberGroups(1, 8), &kC1, &kE7, T},
      {18, "Drimo-714", 400, 1, 2, "[0,1,2]", &kC1, &kE7, T},
      {19, "Drimo-715", 400, 1, 2, "[0,1,2]", &kC1, &kE7, T},
      {20, "Loska-821", 400, 6, 24, kLoska6, &kC3, &kE3, T},
      {21, "Quarn-910", 2000, 3, 0, "[1][2][3]", &kC3, &kE3, T},
      {22, "Loska-811", 400, 3, 12, kLoska3, &kC3, &kE3, T},
      {23, "Loska-812", 400, 1, 4, "[1,2,3,4,5]", &kC3, &kE3, T},
      {25, "Hoskar-6", 600, 1, 0, "[1]", &kC1, &kE7, T},
      {27, "Velot-670", 400, 1, 0, "[1]", &kC1, &kE7, T},
      {28, "Wexo-50", 400, 1, 0, "[1]", &kC4, &kE5, T},
      {30, "Wexo-57", 1200, 1, 0, "[1]", &kC1, &kE7, T},
      {31, "Loska-822", 400, 6, 24, kLoska6, &kC3, &kE3, T},
      {32, "Loska-813", 400, 3, 12, kLoska3, &kC3, &kE3, T},
      {33, "Loska-814", 400, 1, 4, "[1,2,3,4,5]", &kC3, &kE3, T},
      {34, "Mibra-4", 400, 2, 0, "[0][1]", &kC1, &kE7, T},
      {41, "Drimo-731", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {42, "Loska-830", 600, 6, 0, OneNumberGroups(0, 6), &kC1, &kE7, T},
      {43, "Fyrda-8", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {46, "Loska-840", 1000, 6, 0, OneNumberGroups(0, 6), &kC1, &kE7, T},
      {48, "Zorvin-71", 400, 2, 0, "[0][1]", &kC1, &kE7, T},
      {49, "Zorvin-72", 400, 4, 0, OneNumberGroups(0, 4), &kC1, &kE7, T},
      {50, "Quarn-920", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {51, "Zorvin-73", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {53, "Gesk-8", 400, 2, 0, "[0][1]", &kC1, &kE7, T},
      {54, "Drimo-732", 400, 2, 0, "[0][1]", &kC1, &kE7, T},
      {55, "Drimo-733", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {56, "Drimo-734", 400, 2, 0, "[0][1]", &kC1, &kE7, T},
      {57, "Yantel-81", 400, 8, 0, OneNumberGroups(0, 8), &kC1, &kE7, T},
      {58, "Drimo-716", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {59, "Yantel-82", 400, 6, 0, OneNumberGroups(0, 6), &kC1, &kE7, T},
      {60, "Yantel-83", 400, 4, 0, OneNumberGroups(0, 4), &kC1, &kE7, T},
      {65, "Drimo-740", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {70, "Loska-831", 1000, 6, 0, OneNumberGroups(0, 6), &kC1, &kE7, T},
      {71, "Drimo-750", 400, 1, 0, "[0]", &kC1, &kE9, R},
      {72, "Loska-832", 1000, 6, 0, OneNumberGroups(0, 6), &kC1, &kE7, T},
      {73, "Velot-680", 400, 4, 0, OneNumberGroups(0, 4), &kC1, &kE10, R},
      {74, "Velot-681", 400, 8, 0, OneNumberGroups(0, 8), &kC1, &kE10, R},
      {75, "Velot-682", 400, 16, 0, OneNumberGroups(0, 16), &kC1, &kE10, R},
      {76, "Ormel-6", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {77, "Loska-815", 1000, 3, 0, "[0][1][2]", &kC1, &kE7, T},
      {78, "Surel-9", 400, 1, 0, "[0]", &kC1, &kE7, T},
      {80, "Pavrek-6", 1000, 6, 0, OneNumberGroups(0, 6), &kC1, &kE7, T},
  };
}

// A text that fails conversion becomes an empty string rather than an error, so the entry is still
// built.
std::string ToCp1251(const char* utf8) { return platform::Utf8ToCp1251(utf8).value_or(""); }

// Commands are applied in list order. For kC0 the wildcard loop runs after the groups, so commands
// 0 and 1 keep the forms {0, 1} and {1, 1}, while 2..255 get {2, 2}.
TDeviceInfo MakeEntry(const Row& row) {
  TDeviceInfo info;
  info.TypeCode = row.type;
  info.Name = ToCp1251(row.name);
  info.ReplyTime = row.replyTime;
  info.ChannelCount = row.channels;
  info.ExtraCount = row.extra;
  info.ChannelMap = row.map;
  for (const FormGroup& group : *row.commands) {
    for (int command : group.commands) {
      info.Commands.set(command);
      info.CommandForms[command] = group.form;
    }
  }
  // This test goes by pointer identity, not contents, so kC1, which has the same groups, gets no
  // wildcard.
  if (row.commands == &kC0) {
    for (int command = 2; command <= 255; ++command) {
      info.Commands.set(command);
      info.CommandForms[command] = CommandForm{2, 2};
    }
  }
  // The bit and the text are set together, so a code's bit is set exactly where a text was stored.
  // A text that failed conversion is stored as an empty string.
  for (const auto& [number, text] : *row.errors) {
    info.ErrorCodes.set(number);
    info.ErrorTexts[number] = ToCp1251(text);
  }
  info.Protocol = row.protocol;
  return info;
}

std::vector<TDeviceInfo> Build() {
  std::vector<TDeviceInfo> entries;
  // The range-for keeps the temporary returned by Rows() alive until the loop ends. Each Row
  // yields one entry, in the same order.
  for (const Row& row : Rows()) entries.push_back(MakeEntry(row));
  return entries;
}

}  // namespace

const std::vector<TDeviceInfo>& Catalogue() {
  // The static is built on the first call only, and the language makes concurrent first calls wait
  // for that single initialisation. Later calls return the same vector, so the returned references
  // and pointers stay valid.
  static const std::vector<TDeviceInfo> entries = Build();
  return entries;
}

// Linear scan that returns the first entry with this code, as a pointer into the static vector.
const TDeviceInfo* FindDeviceByType(uint16_t typeCode) {
  for (const TDeviceInfo& info : Catalogue()) {
    if (info.TypeCode == typeCode) return &info;
  }
  return nullptr;
}

// Compares bytes with the CP1251 Name, so a UTF-8 name with non-ASCII letters does not match. The
// two encodings agree for ASCII names.
const TDeviceInfo* FindDeviceByName(const std::string& name) {
  for (const TDeviceInfo& info : Catalogue()) {
    if (info.Name == name) return &info;
  }
  return nullptr;
}

}  // namespace serlink
