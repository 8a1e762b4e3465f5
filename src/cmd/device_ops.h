#pragma once
// The device operations shared by the administrators' `device` commands and
// the customer space's `portal` commands. `owner` is "" for an
// administrator, else the account's username: only its devices are found.
#include <string>

#include "cmd/output.h"
#include "core/app_error.h"
#include "store/store.h"

namespace quorix::cmd {

// The error record for a failure of the interface package.
AppError deviceResolveError(const std::exception& e);

// A device found by name (names compare case-insensitively), once; every
// later check and write goes by its id.
struct DeviceRef {
  std::string id;
  std::string name;  // as stored
  std::string disabledBy;
};
DeviceRef findDevice(store::Db& db, const std::string& name, const std::string& owner);

Row createDevice(store::Db& db, const std::string& name, const std::string& account);
void deleteDevice(store::Db& db, const std::string& name, const std::string& owner);
void setDeviceState(store::Db& db, const std::string& name, const std::string& state,
                    const std::string& owner);
void renameDevice(store::Db& db, const std::string& name, const std::string& newName,
                  const std::string& owner);
std::string deviceConfigFor(store::Db& db, const std::string& name, const std::string& owner);

}  // namespace quorix::cmd
