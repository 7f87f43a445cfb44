// Reading one record of a server answer with each field's type checked. The first field of a
// wrong type is kept as a Russian text that names the field by its path ("history[2].version")
// and says what it should be, so that a refusal tells what the server sent wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vk {

// The identity of the error that names a wrong field.
inline const ErrorKind answerFieldWrong{"the server's answer has a field of the wrong type"};

class AnswerFields {
 public:
  // `path` names the record ("" for the answer itself); `wrong` is shared by the records of one
  // answer and keeps the first problem.
  AnswerFields(const JSON& record, std::string path, std::optional<Error>& wrong);
  AnswerFields(JSON&&, std::string, std::optional<Error>&) = delete;  // would dangle

  // Absent and null read as the empty value, as does a field of the wrong type.
  std::string text(std::string_view key);
  bool flag(std::string_view key);
  std::int64_t integer(std::string_view key);
  std::optional<std::vector<std::string>> texts(std::string_view key);
  const JSON* object(std::string_view key);
  const JSON* array(std::string_view key);

  // The path of a field of this record, or of one item of an array field.
  std::string path(std::string_view key) const;
  static std::string itemPath(const std::string& array, std::size_t index);

 private:
  void check(std::string_view key, const char* should);

  JSONObjectReader reader_;
  std::string path_;
  std::optional<Error>& wrong_;
};

// The error of an answer that is not an object; `path` as above.
Error answerRecordNotObject(const std::string& path);

}  // namespace vk
