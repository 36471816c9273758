# shellcheck shell=sh disable=SC2034 # sourced: the scripts that source it use these
# What the program promises of its exit status and its error line, beside
# expected_output.txt, its bytes. The cli tests hold the program to these,
# and the documents' tests hold the README and the manual page to them.
status_written=0
status_write_error=1
# SIGPIPE ends it when the reader of a pipe is gone: the shell shows 128 + 13.
status_sigpipe=141
# printf format of the line on standard error; %s is strerror's reason.
write_error_format='increment-demo: write error: %s\n'
# The line where the stream failed with no system call behind it: no reason,
# rather than strerror(0)'s "Success".
write_error_without_reason='increment-demo: write error\n'
