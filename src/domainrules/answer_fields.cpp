/*
 * Reads typed fields from one JSON record and reports the first problem through an error slot
 * shared with other records. Each getter asks the reader, calls check with the same key, and then
 * hands back the value or an empty one. A caller can therefore read a whole answer straight
 * through and look at the slot once at the end.
 */
#include "domainrules/answer_fields.h"

#include "base/format.h"

namespace vk {

AnswerFields::AnswerFields(const JSON& record, std::string path, std::optional<Error>& wrong)
    : reader_(record), path_(std::move(path)), wrong_(wrong) {
  // Recorded before any field is read, so a record that is no object is reported as such and not
  // as a wrong field.
  if (!record.is_object() && !wrong_) wrong_ = answerRecordNotObject(path_);
}

std::string AnswerFields::path(std::string_view key) const {
  // Key "version" in the record "history[2]" gives "history[2].version".
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string AnswerFields::itemPath(const std::string& array, std::size_t index) {
  return sformat("%s[%d]", array, index);
}

void AnswerFields::check(std::string_view key, const char* should) {
  // This has to run right after each read, or the error would name another key. The test of wrong_
  // keeps an earlier problem from being overwritten.
  if (!reader_.ok() && !wrong_) {
    wrong_ = Error(sformat("поле «%s» должно быть %s", path(key), should), answerFieldWrong);
  }
}

std::string AnswerFields::text(std::string_view key) {
  auto v = reader_.getString(key);
  check(key, "строкой");
  return v.value_or("");
}

bool AnswerFields::flag(std::string_view key) {
  auto v = reader_.getBool(key);
  check(key, "логическим значением");
  return v.value_or(false);
}

std::int64_t AnswerFields::integer(std::string_view key) {
  auto v = reader_.getInt(key);
  check(key, "целым числом");
  return v.value_or(0);
}

std::optional<std::vector<std::string>> AnswerFields::texts(std::string_view key) {
  auto v = reader_.getStringList(key);
  check(key, "списком строк");
  return v;
}

const JSON* AnswerFields::object(std::string_view key) {
  const JSON* v = reader_.getObject(key);
  check(key, "объектом");
  return v;
}

const JSON* AnswerFields::array(std::string_view key) {
  const JSON* v = reader_.getArray(key);
  check(key, "массивом");
  return v;
}

Error answerRecordNotObject(const std::string& path) {
  if (path.empty()) return Error("ответ должен быть объектом JSON", answerFieldWrong);
  return Error(sformat("поле «%s» должно быть объектом", path), answerFieldWrong);
}

}  // namespace vk
