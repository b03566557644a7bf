/*
 * Maps result codes to CP1251 texts and turns an instrument's "$n" error answer into a code. The
 * library's own codes come from a table of UTF-8 literals converted on each call. Codes in the
 * instrument-report range use the catalogue entry of the given type instead, whose bitset marks
 * which report numbers have texts. ConvertDeviceError adds an offset below DeviceErrorCode(0) and
 * ResultText takes it back off, so a report converted by one is found by the other.
 */
#include "result_texts.h"

#include <charconv>
#include <limits>
#include <utility>

#include "catalogue.h"
#include "platform/cp1251.h"
#include "serlink_result_codes.h"

namespace serlink {
namespace {

// Searched linearly for an exact match. Any code not listed, such as -23, falls through to the
// unknown-error text.
constexpr std::pair<int32_t, const char*> kTexts[] = {
    {0, "Ok"},
    {-1, "Error"},
    {-2, "Ошибка в параметрах вызываемой функции"},
    {-3, "COM-порт уже открыт"},
    {-4, "COM-порт отсутствует"},
    {-5, "COM-порт занят другой программой"},
    {-6, "COM-порт недоступен"},
    {-7, "Невозможно определить настройки COM-порта"},
    {-8, "Невозможно установить настройки COM-порта"},
    {-9, "COM-порт не был открыт"},
    {-10, "Невозможно закрыть COM-порт"},
    {-11, "Невозможно передать данные в COM-порт"},
    {-12, "Ошибка при передаче данных в COM-порт"},
    {-13, "Невозможно принять данные из COM-порта"},
    {-14, "Ошибка при приеме данных из COM-порта"},
    {-15, "Неверная длина посылки"},
    {-16,
     "Неверная структура посылки (остутствует признак начала посылки (символ \":\" или \"!\") "
     "или нет данных после этих символов)"},
    {-17, "Неизвестный тип прибора"},
    {-18, "Неверная команда (прибор ее не воспринимает)"},
    {-19, "Ошибка контрольной суммы прибора"},
    {-20, "Неверный адрес прибора в ответе"},
    {-21, "Ошибочные полезные данные от прибора"},
    {-22, "Прибор сообщает об ошибке"},
    {-99, "Ошибка DLL - Handle неопределен"},
};
constexpr const char* kUnknownError = "Неизвестная ошибка";
constexpr const char* kUnknownDeviceError = "Поступила неизвестная ошибка от прибора";
constexpr const char* kUnknownTypeText = "Неизвестный тип прибора";

// A text that cannot be converted comes back empty.
std::string Cp1251(const char* utf8) { return platform::Utf8ToCp1251(utf8).value_or(""); }

}  // namespace

bool ParseDecimalInt(std::string_view text, int64_t* value) {
  // Only one leading '+' is removed: "+5" parses, "++5" fails. A '-' is left for from_chars to
  // read.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Trailing characters reject the whole text, so "12a" fails instead of giving 12.
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  if (parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = parsed;
  return true;
}

std::string ResultText(uint16_t type, int32_t code) {
  if (code >= DeviceErrorCode(225) && code <= DeviceErrorCode(0)) {
    const TDeviceInfo* info = FindDeviceByType(type);
    if (!info) return Cp1251(kUnknownTypeText);
    // n is the distance below DeviceErrorCode(0), the same n ConvertDeviceError subtracted. An
    // answer "$5" therefore comes back to index 5. The catalogue's texts are returned as stored,
    // without the CP1251 conversion.
    const int n = DeviceErrorCode(0) - code;
    return info->ErrorCodes.test(n) ? info->ErrorTexts[n] : Cp1251(kUnknownDeviceError);
  }
  for (const auto& [known, text] : kTexts) {
    if (known == code) return Cp1251(text);
  }
  return Cp1251(kUnknownError);
}

int32_t ConvertDeviceError(std::string_view data) {
  // Only the text after the first '$' is parsed, so "E$5" gives n = 5.
  const size_t dollar = data.find('$');
  if (dollar == std::string_view::npos) return kBadData;
  int64_t n = 0;
  if (!ParseDecimalInt(data.substr(dollar + 1), &n)) return kBadData;
  // Worked in 64 bits so the subtraction cannot overflow. With n = 2147483647 the result is below
  // the 32-bit minimum and gives kBadData.
  const int64_t code = DeviceErrorCode(0) - n;
  if (code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<int32_t>::max()) {
    return kBadData;
  }
  return static_cast<int32_t>(code);
}

}  // namespace serlink
