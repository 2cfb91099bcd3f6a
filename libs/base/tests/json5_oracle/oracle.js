// Reads a JSON array of texts and writes, for each, what the reference JSON5 reader makes of
// it: null when it refuses the text, else the value in a tagged form that keeps every number's
// exact bits: ["null"], ["bool", b], ["number", 16 hex digits], ["string", s],
// ["array", [...]], ["object", [[key, value], ...]]; "lone surrogate" when a string or key holds
// a UTF-16 surrogate without its partner (which no UTF-8 text can carry).
'use strict'
const fs = require('fs')
const JSON5 = require('json5')

class LoneSurrogate extends Error {}

function wellFormed (text) {
  if (!text.isWellFormed()) throw new LoneSurrogate()
  return text
}

function tagged (value) {
  if (value === null) return ['null']
  if (typeof value === 'boolean') return ['bool', value]
  if (typeof value === 'number') {
    const bytes = Buffer.alloc(8)
    bytes.writeDoubleBE(value)
    return ['number', bytes.toString('hex')]
  }
  if (typeof value === 'string') return ['string', wellFormed(value)]
  if (Array.isArray(value)) return ['array', value.map(tagged)]
  return ['object', Object.keys(value).map(key => [wellFormed(key), tagged(value[key])])]
}

const texts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))
const answers = texts.map(text => {
  let value
  try {
    value = JSON5.parse(text)
  } catch (error) {
    return null
  }
  try {
    return tagged(value)
  } catch (error) {
    if (error instanceof LoneSurrogate) return 'lone surrogate'
    throw error
  }
})
fs.writeFileSync(process.argv[3], JSON.stringify(answers))
