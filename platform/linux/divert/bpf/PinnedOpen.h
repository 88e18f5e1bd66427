#pragma once
// The open hook: an undecided interpreter's exec placed as it opens the file its arguments name.
#include "PinnedCommandWalk.h"
#include "PinnedEntries.h"
#include "Within.h"

// The hash of an opened name from `from` on.
struct suffixWalk {
    struct openedName *name;
};

static long suffixStep(__u32 index, void *context)
{
    struct openedName *name = ((struct suffixWalk *)context)->name;
    const char c = name->text[WITHIN(name->from + index, kArgumentSize)];
    if (c == 0) return 1;
    name->hash = (name->hash ^ (__u8)c) * PINNED_HASH_PRIME;
    return 0;
}

// Whether a file opened under `name` (`length` bytes with its zero) is the file an undecided
// exec awaits: opened by the name its arguments gave, or by an absolute name that ends with the
// rest of it (its leading "./" and "../" aside) and leads to the same folder (an interpreter that
// makes the name absolute, as python and node do).
static __always_inline int awaitedFile(struct openedName *opened, long length, struct dentry *file,
                                       const struct open_name *awaited)
{
    const char *name = opened->text;
    if (hashOf(name) == awaited->name) return 1;
    const __u32 tail = awaited->tailLength;
    if (tail == 0 || name[0] != '/' || (__u32)length - 1 <= tail || tail >= kArgumentSize) return 0;
    const __u32 from = (__u32)length - 1 - tail;
    if (name[WITHIN(from - 1, kArgumentSize)] != '/') return 0;
    opened->from = from;
    opened->hash = PINNED_HASH_BASIS;
    struct suffixWalk suffix = {opened};
    bpf_loop(kArgumentSize, suffixStep, &suffix, 0);
    if (opened->hash != awaited->tail) return 0;
    struct dentry *folder = ancestorOf(file, awaited->levels);
    return folder && BPF_CORE_READ(folder, d_inode, i_ino) == awaited->folderIno &&
           BPF_CORE_READ(folder, d_sb, s_dev) == awaited->folderDev;
}

// An undecided interpreter (or loader) opens a file: where it is the file its arguments name
// (`opening`), the exec is placed by it now, by the rules the daemon follows: that file's bundle
// (sticky, or for a program a loader runs, not), else the bundle of the program a loader was
// given on the way, else its own program's, else where it was before when that was sticky,
// else none. The answer goes into `settled` for the exec (its children forked meanwhile take it
// from there) and into the process's entry, unless the daemon answered first. Every other open
// of the machine costs one lookup by the process.
SEC("fexit/do_filp_open")
int BPF_PROG(pinned_open, int dfd, struct filename *pathname, const struct open_flags *op, struct file *file)
{
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;
    struct open_wait *wait = bpf_map_lookup_elem(&opening, &tgid);
    if (!wait) return 0;
    if (!file || (unsigned long)file >= (unsigned long)-MAX_ERRNO) return 0;
    if ((__u32)bpf_get_current_uid_gid() != wait->user) {
        // It runs as another user now: placed by the daemon, if at all.
        bpf_map_delete_elem(&opening, &tgid);
        return 0;
    }
    const unsigned short mode = BPF_CORE_READ(file, f_inode, i_mode);
    if ((mode & S_IFMT) != S_IFREG) return 0;
    __u32 zero = 0;
    struct openedName *name = bpf_map_lookup_elem(&opened, &zero);
    if (!name) return 0;
    const long length = bpf_probe_read_kernel_str(name->text, kArgumentSize, BPF_CORE_READ(pathname, name));
    if (length <= 1 || length >= kArgumentSize) return 0;
    struct dentry *dentry = BPF_CORE_READ(file, f_path.dentry);
    const int second = (wait->flags & kWaitNested) && (wait->flags & kWaitLoaded);
    if (!awaitedFile(name, length, dentry, &wait->names[second ? 1 : 0])) return 0;

    struct program_value found;
    const int inBundle = bundleOf(dentry, wait->user, &found);
    if ((wait->flags & kWaitNested) && !second) {
        // The interpreter a loader was given: its file is awaited next.
        wait->loadedApp = inBundle ? found.app : 0;
        wait->flags |= kWaitLoaded;
        return 0;
    }
    struct settled_answer answer = {0, kAtOpen};
    const int program = (wait->flags & kWaitLoads) && !(wait->flags & kWaitNested);
    if (inBundle) {
        answer.app = found.app;
        if (!program) answer.flags |= kSticky;
    } else if (wait->loadedApp) {
        answer.app = wait->loadedApp;
    } else if (wait->programApp) {
        answer.app = wait->programApp;
        answer.flags |= wait->programFlags & kSticky;
    } else if (wait->priorExec) {
        // Where it was is itself awaited: that answer first, else the daemon decides.
        struct settled_answer *before = bpf_map_lookup_elem(&settled, &wait->priorExec);
        if (!before) {
            bpf_map_delete_elem(&opening, &tgid);
            return 0;
        }
        const int holds = before->app && (!(wait->priorFlags & kStickyOnly) || (before->flags & kSticky));
        if (holds && (before->flags & kSticky)) {
            answer.app = before->app;
            answer.flags |= kSticky;
        }
    } else if (wait->priorApp) {
        answer.app = wait->priorApp;
        answer.flags |= kSticky;
    }
    const __u64 exec = wait->exec;
    bpf_map_delete_elem(&opening, &tgid);
    if (bpf_map_update_elem(&settled, &exec, &answer, BPF_NOEXIST) != 0) return 0;
    countDecision(kDecidedAtOpen);
    struct process_entry *entry = bpf_map_lookup_elem(&processes, &tgid);
    if (!entry || entry->exec != exec || !(entry->flags & kUndecided) || (entry->flags & kStickyOnly)) return 0;
    if (!answer.app) {
        bpf_map_delete_elem(&processes, &tgid);
        return 0;
    }
    entry->app = answer.app;
    entry->flags = (answer.flags & (kSticky | kAtOpen)) | kAnswered;
    entry->exec = 0;
    return 0;
}
