#pragma once
// The processes followed through exec, fork and exit: each exec placed (or left undecided for
// the daemon) and entered in `processes`, a fork copying its parent's entry, an exit forgetting
// it.
#include "PinnedCommandWalk.h"
#include "PinnedEntries.h"
#include "Within.h"

// Enters process `tgid` as `entry` says, with its start and the name of its file.
static __always_inline void enterProcess(__u32 tgid, struct task_struct *task, struct process_entry *entry,
                                         struct dentry *file)
{
    entry->start = BPF_CORE_READ(task, group_leader, start_boottime);
    bpf_probe_read_kernel_str(entry->name, sizeof entry->name, BPF_CORE_READ(file, d_name.name));
    if (bpf_map_update_elem(&processes, &tgid, entry, BPF_ANY) != 0) {
        // An entry this process may hold from its earlier program must not stand for the new
        // one; its user's sockets without an entry are tagged from now on, and the daemon
        // reports the count.
        bpf_map_delete_elem(&processes, &tgid);
        countFailure(kProcessNotEntered);
        overflowed(entry->user);
    }
}

// Enters the process as undecided and tells the daemon: where it was before (`prior`), and
// what the exec was (its program `file`, whose bundle `program` is where it has one). With
// `wait` (the names its file is awaited by), the open hook may decide it first.
static __always_inline void enterUndecided(__u32 tgid, struct task_struct *task, struct process_entry *entry,
                                           struct dentry *file, const struct process_entry *prior,
                                           const struct program_value *program, struct open_wait *wait)
{
    __u32 zero = 0;
    __u64 *last = bpf_map_lookup_elem(&sequence, &zero);
    if (!last) return;
    // Where it was, kept for a daemon that was not told: a sticky app's number.
    const int sticky = prior && (prior->flags & kSticky) && !(prior->flags & kUndecided);
    entry->app = sticky ? prior->app : 0;
    entry->flags = kUndecided;
    entry->exec = __sync_fetch_and_add(last, 1) + 1;
    enterProcess(tgid, task, entry, file);
    int awaits = 0;
    if (wait) {
        wait->exec = entry->exec;
        wait->user = entry->user;
        wait->programApp = program ? program->app : 0;
        wait->programFlags = program ? program->flags : 0;
        wait->priorApp = entry->app;
        wait->priorFlags = prior ? prior->flags : 0;
        wait->priorExec = prior && (prior->flags & kUndecided) ? prior->exec : 0;
        wait->loadedApp = 0;
        wait->since = bpf_ktime_get_boot_ns();
        awaits = bpf_map_update_elem(&opening, &tgid, wait, BPF_ANY) == 0;
    }
    countDecision(kSentToDaemon);
    struct settle_event *event = bpf_ringbuf_reserve(&settling, sizeof(struct settle_event), 0);
    if (!event) {
        countFailure(kEventNotSent);
        return;
    }
    event->awaitsOpen = awaits;
    event->pad = 0;
    event->execTime = bpf_ktime_get_boot_ns();
    event->exec = entry->exec;
    event->start = entry->start;
    event->pid = tgid;
    event->user = entry->user;
    event->priorApp = prior ? prior->app : 0;
    event->priorFlags = prior ? prior->flags : 0;
    event->priorExec = prior ? prior->exec : 0;
    event->programApp = program ? program->app : 0;
    event->programFlags = program ? program->flags : 0;
    struct dentry *folder = BPF_CORE_READ(task, fs, pwd.dentry);
    event->folderIno = BPF_CORE_READ(folder, d_inode, i_ino);
    event->folderDev = BPF_CORE_READ(folder, d_sb, s_dev);
    bpf_probe_read_kernel_str(event->program, sizeof event->program, BPF_CORE_READ(file, d_name.name));
    const unsigned long start = BPF_CORE_READ(task, mm, arg_start);
    const unsigned long end = BPF_CORE_READ(task, mm, arg_end);
    __u64 length = end > start ? end - start : 0;
    if (length > kEventArguments) length = kEventArguments;
    event->argumentsLength = 0;
    if (length > 0) {
        length = WITHIN(length - 1, kEventArguments) + 1;
        if (bpf_probe_read_user(event->arguments, length, (const void *)start) == 0) event->argumentsLength = length;
    }
    bpf_ringbuf_submit(event, 0);
}

SEC("tp_btf/sched_process_exec")
int BPF_PROG(pinned_exec, struct task_struct *task, int old_pid, struct linux_binprm *bprm)
{
    __u32 tgid = BPF_CORE_READ(task, tgid);
    const __u32 user = BPF_CORE_READ(task, cred, uid.val);
    // A set-user-ID or set-group-ID program (any exec the kernel made secure, its new rights in
    // place by now), and a user none of whose bundles is pinned, are no app of a rule.
    const int secure = BPF_CORE_READ_BITFIELD_PROBED(bprm, secureexec) || user != BPF_CORE_READ(task, cred, euid.val) ||
                       BPF_CORE_READ(task, cred, gid.val) != BPF_CORE_READ(task, cred, egid.val);
    // A file the process awaited for its earlier program is no longer what it runs.
    bpf_map_delete_elem(&opening, &tgid);
    if (secure || !bpf_map_lookup_elem(&users, &user)) {
        bpf_map_delete_elem(&processes, &tgid);
        return 0;
    }
    struct process_entry prior = {};
    struct process_entry *running = bpf_map_lookup_elem(&processes, &tgid);
    if (running) running = answered(tgid, running);
    const int hasPrior = running && running->user == user;
    if (hasPrior) prior = *running;

    struct process_entry entry = {};
    entry.user = user;
    struct dentry *file = BPF_CORE_READ(bprm, file, f_path.dentry);
    // A script: the kernel turned to the interpreter its "#!" line names (`interp`), and
    // `filename` is still the path the exec was given.
    if (BPF_CORE_READ(bprm, interp) != BPF_CORE_READ(bprm, filename)) {
        // A script handed to a launcher (env): the interpreter it starts next is the script's.
        struct form_key key = {};
        struct form_value *interpreter = formOf(file, &key);
        const __u64 launchedName = interpreter && (interpreter->flags & kLauncher) ? execNameHash(bprm) : 0;
        struct dentry *script = scriptOf(task, bprm);
        if (!script) {
            struct program_value program;
            const int inBundle = bundleOf(file, user, &program);
            enterUndecided(tgid, task, &entry, file, hasPrior ? &prior : 0, inBundle ? &program : 0, 0);
            return 0;
        }
        struct program_value found;
        struct launched_script launch = {launchedName, 0, 0};
        if (bundleOf(script, user, &found)) {
            entry.app = found.app;
            entry.flags = kSticky;
            enterProcess(tgid, task, &entry, script);
            countDecision(kPlacedAtExec);
            launch.app = found.app;
            launch.flags = kSticky;
            if (launchedName) bpf_map_update_elem(&launched, &tgid, &launch, BPF_ANY);
            return 0;
        }
        if (launchedName) bpf_map_update_elem(&launched, &tgid, &launch, BPF_ANY);
    } else {
        // The interpreter a launcher started on the script it was handed: placed with it.
        struct launched_script *launch = bpf_map_lookup_elem(&launched, &tgid);
        if (launch) {
            const struct launched_script handed = *launch;
            bpf_map_delete_elem(&launched, &tgid);
            if (handed.name != 0 && handed.name == firstArgumentHash(task)) {
                if (handed.app) {
                    entry.app = handed.app;
                    entry.flags = handed.flags;
                    enterProcess(tgid, task, &entry, file);
                    countDecision(kPlacedAtExec);
                    return 0;
                }
                goto placedAsProgram;
            }
        }
        // An interpreter or a loader given arguments that name a file: a name the kernel cannot
        // resolve here. The process is undecided; the open hook decides it as the file named
        // is opened under that name, else the daemon.
        struct form_key key = {};
        struct form_value *form = formOf(file, &key);
        if (form && !(form->flags & kLauncher)) {
            __u32 zero = 0;
            struct open_wait *wait = bpf_map_lookup_elem(&waiting, &zero);
            const int names = BPF_CORE_READ(bprm, argc) <= 1 ? kNamesNone
                              : wait                          ? awaitedNames(&key, form, wait)
                                                              : kNamesUnknown;
            if (names != kNamesNone) {
                struct program_value program;
                const int inBundle = bundleOf(file, user, &program);
                enterUndecided(tgid, task, &entry, file, hasPrior ? &prior : 0, inBundle ? &program : 0,
                               names == kNamesFile ? wait : 0);
                return 0;
            }
        }
    }
placedAsProgram:;
    countDecision(kPlacedAtExec);
    struct program_value found;
    if (bundleOf(file, user, &found)) {
        entry.app = found.app;
        // An AppImage run from a bundle (named by the rule, or lying in its folder) is held
        // whole: what its runtime starts from the image is its own.
        entry.flags = (found.flags & kSticky) | (executesImage(bprm) ? kSticky : 0);
        enterProcess(tgid, task, &entry, file);
        return 0;
    }
    // A program of no bundle: the app's own work when the app is sticky (or may be: undecided,
    // then only if the answer is sticky). Placed so at this exec.
    if (hasPrior && (prior.flags & (kSticky | kUndecided))) {
        if (prior.flags & kUndecided) prior.flags |= kStickyOnly;
        prior.flags &= ~(kAnswered | kAtOpen);
        enterProcess(tgid, task, &prior, file);
        return 0;
    }
    if (running) bpf_map_delete_elem(&processes, &tgid);
    return 0;
}

SEC("tp_btf/sched_process_fork")
int BPF_PROG(pinned_fork, struct task_struct *parent, struct task_struct *child)
{
    __u32 parentID = BPF_CORE_READ(parent, tgid);
    __u32 childID = BPF_CORE_READ(child, tgid);
    if (parentID == childID) return 0;  // a new thread of the same process
    struct process_entry *found = bpf_map_lookup_elem(&processes, &parentID);
    if (!found) {
        bpf_map_delete_elem(&processes, &childID);
        return 0;
    }
    struct process_entry entry = *found;
    entry.start = BPF_CORE_READ(child, start_boottime);
    if (bpf_map_update_elem(&processes, &childID, &entry, BPF_ANY) != 0) {
        countFailure(kProcessNotEntered);
        overflowed(entry.user);
    }
    return 0;
}

SEC("tp_btf/sched_process_exit")
int BPF_PROG(pinned_exit, struct task_struct *task)
{
    // The last thread of the process is leaving.
    if (BPF_CORE_READ(task, signal, live.counter) != 0) return 0;
    __u32 tgid = BPF_CORE_READ(task, tgid);
    bpf_map_delete_elem(&processes, &tgid);
    bpf_map_delete_elem(&launched, &tgid);
    bpf_map_delete_elem(&opening, &tgid);
    return 0;
}
