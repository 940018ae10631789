# Exit codes and reports of ztimage: 0 for an image the loader accepts, 1 for one it refuses,
# 2 for a usage error. Run with -DZTIMAGE=<tool> -DWORK=<scratch directory>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(expect_run code pattern)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL code)
    message(FATAL_ERROR "${ARGN}: exit ${rc}, expected ${code}\n${out}${err}")
  endif()
  if(pattern AND NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "${ARGN}: output does not match '${pattern}'\n${out}${err}")
  endif()
endfunction()

expect_run(0 "" ${ZTIMAGE} testbody 70000 -o ${WORK}/body.bin)
expect_run(0 "wrote" ${ZTIMAGE} pack --version "VORN-2.07 rc" --date "5.3.2013 9:07:02"
           ${WORK}/body.bin -o ${WORK}/good.eraw)
# 8 + 12 + 2 + 16 header bytes and the body: 70038 bytes, of which 70038 - 65536 are summed.
expect_run(0 "length: +70038 bytes.*date flag: +set.*over the first 4502 bytes: OK.*VORN-2\\.7rc.*05-03-2013 09:07:02.*verdict: +accepted"
           ${ZTIMAGE} info ${WORK}/good.eraw)

# The file's SHA-256, as coreutils' sha256sum gives it (and ztflash's report and --image-sha256
# use): a body byte changed keeps the format's checksum, which covers the first 4502 bytes here,
# and changes the hash.
function(expect_sha256 file)
  execute_process(COMMAND sha256sum ${file} OUTPUT_VARIABLE sum RESULT_VARIABLE rc)
  string(SUBSTRING "${sum}" 0 64 sum)
  if(NOT rc EQUAL 0 OR NOT sum MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "sha256sum ${file} failed: ${sum}")
  endif()
  expect_run(0 "length: +[0-9]+ bytes\nsha256: +${sum}\n" ${ZTIMAGE} info ${file})
endfunction()
expect_run(0 "body: +70000 bytes from offset 38, 4464 of them under the checksum"
           ${ZTIMAGE} info ${WORK}/good.eraw)
expect_sha256(${WORK}/good.eraw)
file(COPY_FILE ${WORK}/good.eraw ${WORK}/flipped.eraw)
execute_process(COMMAND printf "\\377\\001\\177"
                COMMAND dd of=${WORK}/flipped.eraw bs=1 seek=70000 conv=notrunc status=none)
expect_run(0 "over the first 4502 bytes: OK.*verdict: +accepted" ${ZTIMAGE} info ${WORK}/flipped.eraw)
expect_sha256(${WORK}/flipped.eraw)
execute_process(COMMAND cmp -s ${WORK}/good.eraw ${WORK}/flipped.eraw RESULT_VARIABLE same)
if(same EQUAL 0)
  message(FATAL_ERROR "the flipped image is the good one")
endif()

# A body of 64 KiB: the checksum covers the header alone.
expect_run(0 "" ${ZTIMAGE} testbody 65536 -o ${WORK}/body64k.bin)
expect_run(0 "" ${ZTIMAGE} pack --version ZTQM-1.00 ${WORK}/body64k.bin -o ${WORK}/64k.eraw)
expect_run(0 "over the first 17 bytes: OK.*body: +65536 bytes from offset 17, none of them under the checksum"
           ${ZTIMAGE} info ${WORK}/64k.eraw)

# A bad date still loads, with the loader's line.
expect_run(0 "wrote.*warning: the loader logs .Ошибка декодирования времени компиляции прошивки"
           ${ZTIMAGE} pack --version ZTQM-1.00 --date 2014-04-21 ${WORK}/body.bin
           -o ${WORK}/nodate.eraw)
expect_run(0 "Ошибка декодирования времени компиляции прошивки.*verdict: +accepted"
           ${ZTIMAGE} info ${WORK}/nodate.eraw)

# Refusals name their fault.
file(WRITE ${WORK}/short.eraw "ZTQM-")
expect_run(1 "shorter than its fixed 8-byte header" ${ZTIMAGE} info ${WORK}/short.eraw)
expect_run(1 "version text not accepted" ${ZTIMAGE} pack --version ZTQM1.00 ${WORK}/body.bin
           -o ${WORK}/refused.eraw)
if(EXISTS ${WORK}/refused.eraw)
  message(FATAL_ERROR "a refused image was written without --force")
endif()
expect_run(0 "" ${ZTIMAGE} pack --force --version ZTQM1.00 ${WORK}/body.bin
           -o ${WORK}/refused.eraw)
expect_run(1 "Ошибка загрузки прошивки.*refused: version text not accepted"
           ${ZTIMAGE} info ${WORK}/refused.eraw)
file(APPEND ${WORK}/good.eraw "x")
expect_run(1 "Не верный размер файла прошивки.*refused: stated length differs"
           ${ZTIMAGE} info ${WORK}/good.eraw)
expect_run(1 "cannot open" ${ZTIMAGE} info ${WORK}/missing.eraw)

expect_run(0 "^ztimage [0-9]+\\.[0-9]+\\.[0-9]+\n$" ${ZTIMAGE} --version)

# A directory is reported as one, as the image and as the body.
file(MAKE_DIRECTORY ${WORK}/folder.eraw)
expect_run(1 "folder.eraw is a directory" ${ZTIMAGE} info ${WORK}/folder.eraw)
expect_run(1 "folder.eraw is a directory" ${ZTIMAGE} pack --version ZTQM-1.00 ${WORK}/folder.eraw
           -o ${WORK}/x.eraw)

# A header that states a body over 2 MiB is refused without the file being read whole: a sparse
# file of 1 GiB, judged within 256 MiB of address space. A sanitized build cannot run in so little
# address space (its shadow memory alone is larger), so there only the verdict is checked.
set(address_limit prlimit --as=268435456)
if(SANITIZED)
  set(address_limit)
endif()
file(WRITE ${WORK}/huge.eraw "")
execute_process(COMMAND printf "\\000\\000\\000\\100\\000\\000\\011\\000ZTQM-1.00"
                OUTPUT_FILE ${WORK}/huge.eraw)
execute_process(COMMAND truncate -s 1073741824 ${WORK}/huge.eraw)
expect_run(1 "stated length 1073741824 \\(matches\\).*body: +1073741807 bytes.*verdict: +refused"
           ${address_limit} ${ZTIMAGE} info ${WORK}/huge.eraw)

# Bytes outside ASCII in the version text are escaped in every field, never printed raw.
expect_run(0 "" ${ZTIMAGE} pack --force --version "ZTQМ-1.00" ${WORK}/body.bin
           -o ${WORK}/cyrillic.eraw)
execute_process(COMMAND ${ZTIMAGE} info ${WORK}/cyrillic.eraw OUTPUT_VARIABLE out)
if(out MATCHES "М")
  message(FATAL_ERROR "a version byte outside ASCII printed raw:\n${out}")
endif()
if(NOT out MATCHES "family \"ZTQ\\\\xD0\\\\x9C\"")
  message(FATAL_ERROR "the family is not shown escaped:\n${out}")
endif()

# Usage errors.
expect_run(2 "usage" ${ZTIMAGE})
expect_run(2 "unknown command" ${ZTIMAGE} frob)
expect_run(2 "needs --version" ${ZTIMAGE} pack ${WORK}/body.bin -o ${WORK}/x.eraw)
expect_run(2 "one file" ${ZTIMAGE} info)
expect_run(2 "bad size" ${ZTIMAGE} testbody -5 -o ${WORK}/x.bin)
