# A private CUPS server in a folder of its own (its configuration, spool, logs and socket; file
# devices allowed), sourced by the scripts that print through CUPS:
#   private_cups_start DIR   starts it in DIR, sets CUPS_SERVER to its socket and cupsd_pid;
#                            DIR/pass.ppd is a model whose queues pass documents on unchanged
#                            and DIR/out a folder every queue's "file:" device may write into
#   private_cups_stop        ends it (for the caller's exit trap)
# cupsd and lpstat come from PATH or /usr/sbin.

private_cups_start() {
  local tmp=$1 user group part
  command -v cupsd >/dev/null || PATH=$PATH:/usr/sbin
  user=$(id -un)
  group=$(id -gn)
  mkdir -p "$tmp"/{spool/tmp,cache,state,log,out,ppd,bin/filter}
  chmod 0777 "$tmp/out"
  # A queue with no filter finishes its jobs without writing its device: each queue gets a
  # filter that passes the document on as it is.
  for part in backend daemon notifier; do
    [[ -d /usr/lib/cups/$part ]] && ln -s "/usr/lib/cups/$part" "$tmp/bin/$part"
  done
  printf '#!/bin/sh\nexec cat "${6:-/dev/stdin}"\n' >"$tmp/bin/filter/passthrough"
  chmod 0755 "$tmp/bin/filter/passthrough"
  cat >"$tmp/pass.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASS.PPD"
*Manufacturer: "Test"
*Product: "(Pass)"
*ModelName: "Pass"
*ShortNickName: "Pass"
*NickName: "Pass"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-raw 0 passthrough"
*cupsFilter: "application/pdf 0 passthrough"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
PPD
  cat >"$tmp/cupsd.conf" <<CONF
Listen $tmp/cups.sock
LogLevel warn
WebInterface No
Browsing No
DefaultShared No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$tmp/cups-files.conf" <<CONF
ServerRoot $tmp
ServerBin $tmp/bin
RequestRoot $tmp/spool
TempDir $tmp/spool/tmp
CacheDir $tmp/cache
StateDir $tmp/state
ErrorLog $tmp/log/error_log
AccessLog $tmp/log/access_log
PageLog $tmp/log/page_log
FileDevice Yes
SystemGroup $group
CONF
  if [[ $(id -u) -ne 0 ]]; then
    printf 'User %s\nGroup %s\n' "$user" "$group" >>"$tmp/cups-files.conf"
  fi

  cupsd -f -c "$tmp/cupsd.conf" -s "$tmp/cups-files.conf" &
  cupsd_pid=$!
  export CUPS_SERVER=$tmp/cups.sock
  for _ in $(seq 100); do
    lpstat -r 2>/dev/null | grep -q "is running" && break
    sleep 0.1
  done
  lpstat -r | grep -q "is running" || { echo "private cups: cupsd did not start"; cat "$tmp/log/error_log" 2>/dev/null; exit 1; }
}

private_cups_stop() {
  if [[ -n ${cupsd_pid:-} ]]; then
    kill "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
  fi
  cupsd_pid=
}
