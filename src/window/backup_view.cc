// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/backup_view.h"

namespace cvn::window {

// Turns the Backup tab's state into JSON for the page, leaving out empty error texts.
void to_json(json::Json& j, const RestoreEnd& e) {
  j = json::Json{{"state", e.State}, {"id", e.ID}};
  json::PutSome(j, "error", e.Error);
}

void to_json(json::Json& j, const BackupView& v) {
  j = json::Json::object();
  j["folder"] = v.Folder;
  j["rows"] = json::Array(v.Rows);
  json::PutSome(j, "listError", v.ListErr);
  j["running"] = v.Running;
  j["step"] = v.Step;
  j["total"] = v.Total;
  j["moved"] = v.Moved;
  // With no result yet the key stays, holding null; "restore" below does the same.
  j["backup"] = v.Backup ? json::Json(*v.Backup) : json::Json();
  j["restore"] = v.Restore ? json::Json(*v.Restore) : json::Json();
}

}  // namespace cvn::window
