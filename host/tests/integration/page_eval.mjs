// Evaluates a JavaScript expression in the page of the real program and prints its value as text,
// through WebKit's remote inspector (the program started with WEBKIT_INSPECTOR_HTTP_SERVER set).
// Usage: node --experimental-websocket page_eval.mjs <port> <expression> [seconds]
// Exit code 0 with the value on stdout; 1 when no page answers in time or the expression throws.
const [port, expression, seconds = '10'] = process.argv.slice(2)
const deadline = Date.now() + Number(seconds) * 1000

function die(why) {
  process.stderr.write(`page_eval: ${why}\n`)
  process.exit(1)
}

async function socketPath() {
  for (;;) {
    try {
      const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text()
      const found = listing.match(/\/socket\/\d+\/\d+\/WebPage/)
      if (found) return found[0]
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) die(`no inspectable page on port ${port}`)
    await new Promise((r) => setTimeout(r, 200))
  }
}

const path = await socketPath()
const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`)
setTimeout(() => die('no answer from the page'), Math.max(1000, deadline - Date.now()))
const wrapped = `String((() => { return (${expression}) })())`
ws.onerror = () => die('the inspector connection failed')
ws.onmessage = (event) => {
  const message = JSON.parse(String(event.data))
  if (message.method === 'Target.targetCreated') {
    const inner = { id: 1, method: 'Runtime.evaluate', params: { expression: wrapped, returnByValue: true } }
    ws.send(
      JSON.stringify({
        id: 1,
        method: 'Target.sendMessageToTarget',
        params: { targetId: message.params.targetInfo.targetId, message: JSON.stringify(inner) },
      }),
    )
  } else if (message.method === 'Target.dispatchMessageFromTarget') {
    const reply = JSON.parse(message.params.message)
    if (reply.id !== 1) return
    if (reply.error) die(reply.error.message)
    const { result, wasThrown } = reply.result
    if (wasThrown) die(`the expression threw: ${result.description ?? result.value}`)
    process.stdout.write(`${result.value}\n`)
    ws.close()
    process.exit(0)
  }
}
