#pragma once

#include "installer_javascript.h"

#include <functional>
#include <memory>
#include <string>

namespace mactools {

// The Installer's JavaScript world for one Distribution, in this process (QJSEngine): the
// objects `system` (version, compareVersions, sysctl, log, files.fileExistsAtPath,
// localizedString, localizedStandardStringWithFormat), `my` (target, choice, result) and
// `choices`, then the Distribution's <script> text. Anything else a script uses that turns
// out to be missing (a ReferenceError, or a property of those objects it calls or reads
// through) throws InstallerScriptError naming it. Runs are stopped softly (the engine is
// interrupted) past the time budget or the memory budget; native work the engine does not
// interrupt is bounded only by the process it runs in, which is why the installer runs
// this in a process of its own (script_engine_child.h).
class ScriptEngineSession {
public:
    // `before_script` runs once the objects are made, before the script's first line.
    ScriptEngineSession(const std::string& script, ScriptHost host, const std::function<void()>& before_script = {});
    ~ScriptEngineSession();
    ScriptEngineSession(const ScriptEngineSession&) = delete;
    ScriptEngineSession& operator=(const ScriptEngineSession&) = delete;

    void set_choice(const ScriptChoice& choice);
    bool evaluate_condition(const std::string& expression, const std::string& choice_id, const std::string& what);
    CheckOutcome run_check(const std::string& expression, const std::string& what);

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

} // namespace mactools
