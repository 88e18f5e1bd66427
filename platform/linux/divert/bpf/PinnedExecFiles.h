#pragma once
// What an exec runs, as the exec hook reads it: whether the process runs with more than its
// user's rights, the bundle a file lies in, whether it is an AppImage, the script a script's
// exec named, the command form of a program, and the hashes of names and arguments.
#include "PinnedKernel.h"
#include "PinnedMaps.h"
#include "Within.h"

enum {
    // How many works a process's return to user space may hold when the script's file is
    // looked for among them: the script's release, and those of the files its exec closed.
    kPendingWorks = 32,
};

// The entries of a program's auxiliary vector, for AT_SECURE. A 32-bit program's vector holds
// 32-bit words (`narrow`): the value of its first entry (never 0) shows in the upper half of the
// first 64-bit word, where a 64-bit program's has its first type.
struct auxiliaryWalk {
    __u64 at;
    __u64 narrow;
    int secure;
};

static long auxiliaryStep(__u32 index, void *context)
{
    struct auxiliaryWalk *walk = context;
    __u64 pair[2] = {};
    int read = 0;
    if (walk->narrow) {
        __u32 narrow[2] = {};
        read = bpf_probe_read_kernel(narrow, sizeof narrow, (const void *)(walk->at + index * sizeof narrow));
        pair[0] = narrow[0];
        pair[1] = narrow[1];
    } else {
        read = bpf_probe_read_kernel(pair, sizeof pair, (const void *)(walk->at + index * sizeof pair));
    }
    if (read != 0) {
        walk->secure = 1;
        return 1;
    }
    if (pair[0] == AT_NULL) return 1;
    if (pair[0] != AT_SECURE) return 0;
    walk->secure = pair[1] != 0;
    return 1;
}

// Whether a task runs with more than its real user's rights: as another effective user or group
// than its real ones, or started by an exec the kernel made secure (a set-user-ID or
// set-group-ID program, one with file capabilities; the kernel tells it the program in its
// auxiliary vector, AT_SECURE, which its memory keeps for its forks too, also once it gave its
// rights up). Such a process is no app of its user's rules.
static __always_inline int runsSetID(struct task_struct *task)
{
    const struct cred *cred = BPF_CORE_READ(task, cred);
    if (BPF_CORE_READ(cred, uid.val) != BPF_CORE_READ(cred, euid.val) ||
        BPF_CORE_READ(cred, gid.val) != BPF_CORE_READ(cred, egid.val))
        return 1;
    struct mm_struct *mm = BPF_CORE_READ(task, mm);
    if (!mm || !bpf_core_field_exists(struct mm_struct, saved_auxv)) return 0;
    const __u64 at = (__u64)mm + bpf_core_field_offset(struct mm_struct, saved_auxv);
    __u64 first = 0;
    if (bpf_probe_read_kernel(&first, sizeof first, (const void *)at) != 0) return 1;
    struct auxiliaryWalk walk = {at, (first >> 32) != 0, 0};
    const __u32 words = bpf_core_field_size(struct mm_struct, saved_auxv) / sizeof(__u64);
    bpf_loop(walk.narrow ? words : words / 2, auxiliaryStep, &walk, 0);
    return walk.secure;
}

// The loops below are bpf_loop callbacks: each is checked by the verifier once, not once a turn.

// The hash of a name read into the per-CPU room `names` (wordHash's), 8 bytes a turn.
struct nameWalk {
    const char *name;
    __u64 hash;
};

static long nameStep(__u32 index, void *context)
{
    struct nameWalk *walk = context;
#pragma unroll
    for (int i = 0; i < 8; ++i) {
        const char c = walk->name[WITHIN(index * 8 + i, kFileNameSize)];
        if (c == 0) return 1;
        walk->hash = (walk->hash ^ (__u8)c) * PINNED_HASH_PRIME;
    }
    return 0;
}

// The bundle of `user` that a file lies in (or is): the file and its folders, each looked up in
// `programs` by its inode and in `places` by where it is (its folder and the hash of its name),
// innermost first.
struct bundleWalk {
    struct dentry *dentry;
    char *name;  // the per-CPU room `names`
    __u32 user;
    int found;
    struct program_value value;
};

static long bundleStep(__u32 index, void *context)
{
    struct bundleWalk *walk = context;
    struct dentry *dentry = walk->dentry;
    if (!dentry) return 1;
    struct program_key key = {};
    key.ino = BPF_CORE_READ(dentry, d_inode, i_ino);
    key.dev = BPF_CORE_READ(dentry, d_sb, s_dev);
    key.user = walk->user;
    struct program_value *found = bpf_map_lookup_elem(&programs, &key);
    if (found) {
        walk->value = *found;
        walk->found = 1;
        return 1;
    }
    struct dentry *folder = BPF_CORE_READ(dentry, d_parent);
    // The root of its file system: nothing holds it here.
    if (folder == dentry) return 1;
    walk->dentry = folder;
    if (bpf_probe_read_kernel_str(walk->name, kFileNameSize, BPF_CORE_READ(dentry, d_name.name)) <= 0) return 0;
    struct nameWalk name = {walk->name, PINNED_HASH_BASIS};
    bpf_loop(kFileNameSize / 8, nameStep, &name, 0);
    struct place_key place = {};
    place.folder = BPF_CORE_READ(folder, d_inode, i_ino);
    place.name = name.hash;
    place.dev = key.dev;
    place.user = walk->user;
    found = bpf_map_lookup_elem(&places, &place);
    if (found) {
        walk->value = *found;
        walk->found = 1;
        return 1;
    }
    return 0;
}

// Whether the file lies in a bundle of `user`; `value` is that bundle's.
static __always_inline int bundleOf(struct dentry *dentry, __u32 user, struct program_value *value)
{
    __u32 zero = 0;
    char *room = bpf_map_lookup_elem(&names, &zero);
    if (!room) return 0;
    struct bundleWalk walk = {dentry, room, user, 0, {}};
    bpf_loop(kMaxDepth, bundleStep, &walk, 0);
    if (walk.found) *value = walk.value;
    return walk.found;
}

// Whether the executed file is an AppImage, by its header, which the exec read into `buf`: its
// runtime starts the app from the image it carries, and what it starts from there is the app.
static __always_inline int executesImage(struct linux_binprm *bprm)
{
    unsigned char header[kImageMarkOffset + 3] = {};
    if (bpf_core_read(header, sizeof header, &bprm->buf) != 0) return 0;
    return header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' &&
           header[kImageMarkOffset] == 'A' && header[kImageMarkOffset + 1] == 'I' &&
           (header[kImageMarkOffset + 2] == 1 || header[kImageMarkOffset + 2] == 2);
}

// The file a script's exec named: kept for the interpreter where binfmt_misc was asked to
// (`executable`); else released, its release waiting among the process's works for its return
// to user space: the first of the files opened for exec that were released during this exec
// (the works are a stack: the last one found). NULL where it is not found.
struct releaseWalk {
    struct callback_head *work;
    __u64 offset;
    struct dentry *found;
};

static long releaseStep(__u32 index, void *context)
{
    struct releaseWalk *walk = context;
    struct callback_head *work = walk->work;
    if (!work) return 1;
    struct file *file = (struct file *)((char *)work - walk->offset);
    const unsigned int flags = BPF_CORE_READ(file, f_flags);
    struct inode *inode = BPF_CORE_READ(file, f_inode);
    struct dentry *dentry = BPF_CORE_READ(file, f_path.dentry);
    // A work that is a file's release, of a file opened for an exec: its inode is its dentry's
    // (a check no other work passes by chance).
    if ((flags & OPENED_FOR_EXEC) && inode && dentry && BPF_CORE_READ(dentry, d_inode) == inode) walk->found = dentry;
    walk->work = BPF_CORE_READ(work, next);
    return 0;
}

static __always_inline struct dentry *scriptOf(struct task_struct *task, struct linux_binprm *bprm)
{
    struct file *kept = BPF_CORE_READ(bprm, executable);
    if (kept) return BPF_CORE_READ(kept, f_path.dentry);
    struct releaseWalk walk = {};
    walk.work = BPF_CORE_READ(task, task_works);
    if (bpf_core_field_exists(struct file, f_task_work))
        walk.offset = bpf_core_field_offset(struct file, f_task_work);
    else if (bpf_core_field_exists(struct file___rcu, f_rcuhead))
        walk.offset = bpf_core_field_offset(struct file___rcu, f_rcuhead);
    else if (bpf_core_field_exists(struct file___old, f_u))
        walk.offset = bpf_core_field_offset(struct file___old, f_u);
    else
        return 0;
    bpf_loop(kPendingWorks, releaseStep, &walk, 0);
    return walk.found;
}

// The command form of the executed file, by its name without the version (its last digits and
// dots, cut from the end); NULL for a program of no form.
struct versionWalk {
    struct form_key *key;
};

static long versionStep(__u32 index, void *context)
{
    struct form_key *key = ((struct versionWalk *)context)->key;
    const __u64 at = WITHIN(kFormNameSize - 1 - index, kFormNameSize);
    const char c = key->name[at];
    if (c == 0) return 0;
    if ((c >= '0' && c <= '9') || c == '.') {
        key->name[at] = 0;
        return 0;
    }
    return 1;
}

static __always_inline struct form_value *formOf(struct dentry *file, struct form_key *key)
{
    bpf_probe_read_kernel_str(key->name, sizeof key->name, BPF_CORE_READ(file, d_name.name));
    struct versionWalk version = {key};
    bpf_loop(kFormNameSize - 1, versionStep, &version, 0);
    return bpf_map_lookup_elem(&forms, key);
}

// The hash of a zero-terminated name (PINNED_HASH_*), a byte a turn.
struct nameHash {
    const char *text;
    __u64 hash;
};

static long hashStep(__u32 index, void *context)
{
    struct nameHash *name = context;
    const char c = name->text[WITHIN(index, kArgumentSize)];
    if (c == 0) return 1;
    name->hash = (name->hash ^ (__u8)c) * PINNED_HASH_PRIME;
    return 0;
}

static __always_inline __u64 hashOf(const char *text)
{
    struct nameHash name = {text, PINNED_HASH_BASIS};
    bpf_loop(kArgumentSize, hashStep, &name, 0);
    return name.hash;
}

// Reads a word of a process's arguments into `buffer`: its length with its zero byte, or 0
// where it cannot be read, or not whole. (Older kernels count an empty word as 0 bytes.)
static __always_inline long readWord(char *buffer, __u64 at)
{
    const long length = bpf_probe_read_user_str(buffer, kArgumentSize, (const void *)at);
    if (length < 0 || length >= kArgumentSize) return 0;
    return length == 0 ? 1 : length;
}

// The hash of the name an exec was given (a kernel string); 0 where it cannot be read.
static __always_inline __u64 execNameHash(struct linux_binprm *bprm)
{
    __u32 zero = 0;
    char *buffer = bpf_map_lookup_elem(&scratch, &zero);
    if (!buffer) return 0;
    const long length = bpf_probe_read_kernel_str(buffer, kArgumentSize, BPF_CORE_READ(bprm, filename));
    if (length <= 0 || length >= kArgumentSize) return 0;
    return hashOf(buffer);
}

// The hash of the process's first argument; 0 where it cannot be read whole.
static __always_inline __u64 firstArgumentHash(struct task_struct *task)
{
    __u32 zero = 0;
    char *buffer = bpf_map_lookup_elem(&scratch, &zero);
    if (!buffer) return 0;
    const unsigned long at = BPF_CORE_READ(task, mm, arg_start);
    const long length = readWord(buffer, at);
    if (length == 0 || readWord(buffer, at + length) == 0) return 0;
    return hashOf(buffer);
}
