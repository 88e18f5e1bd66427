#pragma once
// The kernel's constants and structures the programs of PinnedProcesses.bpf.c read: each
// structure declared with only the fields read, which libbpf relocates to the running kernel's
// layout (CO-RE).
#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_UDPLITE 136
#define IPPROTO_RAW 255
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define SOL_SOCKET 1
#define SO_BINDTODEVICE 25
#define SO_MARK 36
#define SO_BINDTOIFINDEX 62
#define TCP_CLOSE 7
#define TCP_LISTEN 10
// How a file the kernel opened to execute it is flagged among its open flags.
#define OPENED_FOR_EXEC 0x20
#define S_IFMT 00170000
#define S_IFREG 0100000
#define MAX_ERRNO 4095
// The entries of a program's auxiliary vector: its end, and whether its exec was made secure.
#define AT_NULL 0
#define AT_SECURE 23
#define ETH_P_IP 0x0800
#define ETH_P_IPV6 0x86DD
#define LOOPBACK_IFINDEX 1  // lo is the first device of every network namespace

struct super_block {
    __u32 s_dev;
} __attribute__((preserve_access_index));
struct qstr {
    const unsigned char *name;
} __attribute__((preserve_access_index));
struct inode {
    unsigned short i_mode;
    unsigned long i_ino;
} __attribute__((preserve_access_index));
struct dentry {
    struct dentry *d_parent;
    struct qstr d_name;
    struct inode *d_inode;
    struct super_block *d_sb;
} __attribute__((preserve_access_index));
struct path {
    struct dentry *dentry;
} __attribute__((preserve_access_index));
struct callback_head {
    struct callback_head *next;
} __attribute__((preserve_access_index));
struct file {
    struct path f_path;
    struct inode *f_inode;
    unsigned int f_flags;
    struct callback_head f_task_work;
} __attribute__((preserve_access_index));
// In older kernels a file's release waits in `f_rcuhead` (Debian 12's 6.1), before that in `f_u`.
struct file___rcu {
    struct callback_head f_rcuhead;
} __attribute__((preserve_access_index));
struct file___old {
    struct {
        struct callback_head fu_rcuhead;
    } f_u;
} __attribute__((preserve_access_index));
struct filename {
    const char *name;
} __attribute__((preserve_access_index));
struct open_flags;
struct linux_binprm {
    struct file *file;
    struct file *executable;
    int argc;
    const char *filename;
    const char *interp;
    char buf[256];
    unsigned int have_execfd : 1;
    unsigned int execfd_creds : 1;
    unsigned int secureexec : 1;
} __attribute__((preserve_access_index));
typedef struct {
    int counter;
} atomic_t;
typedef struct {
    __u32 val;
} kuid_t;
typedef struct {
    __u32 val;
} kgid_t;
struct cred {
    kuid_t uid;
    kgid_t gid;
    kuid_t euid;
    kgid_t egid;
} __attribute__((preserve_access_index));
struct signal_struct {
    atomic_t live;
} __attribute__((preserve_access_index));
struct mm_struct {
    unsigned long arg_start;
    unsigned long arg_end;
    unsigned long saved_auxv[2];  // pairs of a type and a value, as long as the kernel keeps them
} __attribute__((preserve_access_index));
struct fs_struct {
    struct path pwd;
} __attribute__((preserve_access_index));
struct task_struct {
    int pid;
    int tgid;
    __u64 start_boottime;
    struct task_struct *group_leader;
    struct signal_struct *signal;
    struct mm_struct *mm;
    const struct cred *cred;
    struct callback_head *task_works;
    struct fs_struct *fs;
} __attribute__((preserve_access_index));
struct net {
    __u64 net_cookie;
} __attribute__((preserve_access_index));
typedef struct {
    struct net *net;
} possible_net_t;
typedef struct {
    long long counter;
} atomic64_t;
struct sock_common {
    possible_net_t skc_net;
    atomic64_t skc_cookie;
} __attribute__((preserve_access_index));
typedef struct {
    int owned;
} socket_lock_t;
struct socket {
    struct file *file;
} __attribute__((preserve_access_index));
struct sock {
    struct sock_common __sk_common;
    socket_lock_t sk_lock;
    struct socket *sk_socket;
} __attribute__((preserve_access_index));
