// EnvironmentVariables: reading and changing the process's environment.
//
// Names and values are UTF-8. A name that is not found is tried once more
// with its case changed: all upper case when it starts with a lower-case
// ASCII letter, all lower case when it starts with an upper-case one, so
// "path" finds "PATH" and "HOME" finds "home". The environment is one table
// for the whole process: changing it while another thread reads it is not
// safe.

#ifndef BASE_FILES_ENVIRONMENT_VARIABLES_H_
#define BASE_FILES_ENVIRONMENT_VARIABLES_H_

#include <memory>
#include <string>
#include <string_view>

namespace base {

class EnvironmentVariables {
 public:
  // A new accessor; it has no state of its own.
  static std::unique_ptr<EnvironmentVariables> Create();

  virtual ~EnvironmentVariables();

  // The variable's value into `*value` (when not null); false when neither
  // the name nor its case-changed form is set.
  virtual bool Get(std::string_view name, std::string* value);

  // Whether Get would find the variable.
  virtual bool Has(std::string_view name);

  // Sets the variable; false for an empty name or one holding "=" or NUL.
  virtual bool Set(std::string_view name, std::string_view value);

  // Removes the variable (a missing one is fine); false for a name that Set
  // would refuse.
  virtual bool Unset(std::string_view name);

 protected:
  EnvironmentVariables() = default;
};

}  // namespace base

#endif  // BASE_FILES_ENVIRONMENT_VARIABLES_H_
