# Symbolic and hard links, a FIFO and a link to a device, made from the Linux side before the
# Windows tests run (Wine cannot make links itself), fresh for every run: the copy tests replace
# them. Run as: cmake -DFIXTURE=<folder> -P make_link_fixture.cmake
file(REMOVE_RECURSE ${FIXTURE})
file(MAKE_DIRECTORY ${FIXTURE}/outside ${FIXTURE}/ws)
file(WRITE ${FIXTURE}/outside/own.js "the user's own copy")
file(WRITE ${FIXTURE}/outside/hard.js "another name of this file")
file(WRITE ${FIXTURE}/source.js "release")
file(CREATE_LINK ${FIXTURE}/outside/own.js ${FIXTURE}/ws/symlink.js SYMBOLIC)
file(CREATE_LINK ${FIXTURE}/outside/made-by-nobody.js ${FIXTURE}/ws/dangling.js SYMBOLIC)
file(CREATE_LINK ${FIXTURE}/outside/hard.js ${FIXTURE}/ws/hard.js)
file(CREATE_LINK /dev/zero ${FIXTURE}/endless SYMBOLIC)
execute_process(COMMAND mkfifo ${FIXTURE}/fifo COMMAND_ERROR_IS_FATAL ANY)
