#pragma once

#include "byte_stream.h"
#include "cpio_extractor.h"
#include "install_journal.h"
#include "install_private_folder.h"
#include "posix_file.h"

#include <string>
#include <vector>

namespace mactools {

struct SandboxRequest {
    std::string target_root; // resolved
    std::string destination; // target_root + install location, an existing folder
    std::string package_id;
    // Flush the sandbox and each journal change to disk before going on, so that a
    // power cut leaves a journal that matches the files. Only throw-away scratch
    // installs turn it off.
    bool durable = true;
    // For the tests of recovery: after this many renames into the destination the
    // process kills itself, as if the machine had gone down mid-install. 0: never.
    int kill_after_renames = 0;
    // The target held open (duplicated for the sandbox); -1: opened from target_root.
    int target_fd = -1;
};

// One component install as a transaction that survives the process being killed:
// the payload is unpacked into a sandbox beside the destination (on its file
// system), nothing in the destination is touched until it has been unpacked and
// checked, and a journal in the target's private folder records the phase, so that
// the next installer run (recover_interrupted_installs) rolls a staging install
// back and finishes a placing one.
class InstallSandbox {
public:
    explicit InstallSandbox(const SandboxRequest& request);
    // Removes the sandbox and journal unless the install was interrupted while
    // placing: that is left for the next run to finish.
    ~InstallSandbox();
    InstallSandbox(const InstallSandbox&) = delete;
    InstallSandbox& operator=(const InstallSandbox&) = delete;

    // A private folder for the install's scripts and temporary files, held open: below a
    // target someone else owns, its path may lead elsewhere by the time it is used.
    int work_fd() const { return work_fd_.get(); }
    const std::string& work_path() const { return work_path_; }

    // Unpacks the payload into the sandbox (see extract_cpio).
    ExtractSummary extract(ByteSource& cpio_stream, const ExtractOptions& options);

    // The folder the payload was unpacked into (the descriptor it was unpacked through) and
    // its path, for moving a part of it elsewhere before place() (see bundle_relocation.h);
    // the target root's descriptor.
    UniqueFd open_staged_payload() const;
    std::string staged_payload_path() const;
    int target_fd() const { return target_fd_.get(); }
    // The destination's components below the target root, links resolved.
    const std::vector<std::string>& destination() const { return journal_.destination; }

    // Checks the sandbox against the destination, then moves it in (see
    // place_staged_tree), with the journal in phase placing and then placed.
    void place();

    // The install is over (scripts and receipt done): removes sandbox and journal, and the
    // private folders when no other install is using them.
    void complete();

private:
    void set_phase(InstallPhase phase);
    void take_lock();
    void remove_leftovers();
    void remove_private_folders();

    UniqueFd target_fd_;
    std::string target_path_;
    UniqueFd private_fd_;
    UniqueFd lock_fd_;
    std::string name_;
    UniqueFd work_fd_;
    std::string work_path_;
    // The folder that holds the private folder on the destination's file system (the
    // target, or file_system_top_) and that private folder, when it is a second one.
    UniqueFd top_fd_;
    UniqueFd top_private_fd_;
    // Where the sandbox is made (the work folder or top_private_fd_), and the sandbox.
    int payload_parent_fd_ = -1;
    UniqueFd sandbox_fd_;
    InstallJournal journal_;
    // The top of the destination's file system below the target, when it is not the
    // target's: a second private folder lies there.
    std::vector<std::string> file_system_top_;
    bool durable_ = true;
    int kill_after_renames_ = 0;
    bool extracted_ = false;
    bool completed_ = false;
};

} // namespace mactools
