#!/bin/sh
# Copies FILE up and down with scp over 127.0.0.1, through a private sshd on a free port with
# throwaway keys, and prints "upload SECONDS" and "download SECONDS". The system's own ssh
# configuration, keys and known hosts are never read or changed. tunnel_bench runs it with a port
# that its probe found free.
#   bench/scp_loopback.sh FILE PORT
set -eu
file=$1
port=$2
cipher=aes256-gcm@openssh.com
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || { echo "sshd not found (scripts/bootstrap bench installs openssh-server)" >&2; exit 2; }
command -v scp > /dev/null || { echo "scp not found" >&2; exit 2; }

dir=$(mktemp -d /tmp/scp-bench-XXXXXX)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key"
cp "$dir/client_key.pub" "$dir/authorized_keys"
chmod 600 "$dir/authorized_keys"

cat > "$dir/sshd_config" << EOF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
StrictModes no
UsePAM no
Ciphers $cipher
Subsystem sftp internal-sftp
EOF

# sshd wants its privilege separation folder even in the foreground.
[ -d /run/sshd ] || mkdir -p /run/sshd
"$sshd" -D -e -f "$dir/sshd_config" 2> "$dir/sshd.log" &
pid=$!

# Every option but the port, whose flag differs between ssh and scp.
common="-q -F /dev/null -i $dir/client_key -c $cipher -o BatchMode=yes -o IdentitiesOnly=yes \
  -o StrictHostKeyChecking=no -o UserKnownHostsFile=$dir/known_hosts"
user=$(id -un)
tries=0
# Ready once a connection is taken, at most 10 seconds.
# shellcheck disable=SC2086
until ssh $common -p "$port" "$user@127.0.0.1" true 2> /dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ] || ! kill -0 "$pid" 2> /dev/null; then
        echo "the private sshd did not start:" >&2
        cat "$dir/sshd.log" >&2
        exit 1
    fi
    sleep 0.1
done

now() { date +%s.%N; }
copy() {
    start=$(now)
    # shellcheck disable=SC2086
    scp $common -P "$port" "$@"
    end=$(now)
    awk "BEGIN { print $end - $start }"
}
up=$(copy "$file" "$user@127.0.0.1:$dir/uploaded")
down=$(copy "$user@127.0.0.1:$dir/uploaded" "$dir/downloaded")
cmp -s "$file" "$dir/downloaded" || { echo "scp returned a different file" >&2; exit 1; }
echo "upload $up"
echo "download $down"
