// What the library writes for a request, line by line (each line ended by
// CR LF), and what makes an answer a complete page for its own client.
// The lines follow webcontrol/ControlPage.cpp; the station stand-in's
// default channels are "Channel 1" to "Channel 3".
export const Channels = ['Channel 1', 'Channel 2', 'Channel 3'];

export function clientName(addr) {
  return 'IP' + addr.replaceAll('.', '_');
}

export function imageURL(ip, addr, cmdid) {
  return `http://${ip}/Svd/${clientName(addr)}_${cmdid}.png`;
}

// The page of an "OK" reply. `cmdid` is the page's own command counter
// (the query's plus one); `query` is the query string as sent.
export function okPage({ ip, addr, query, cmdid, channel = -1, acq = 1, refresh = 20, image = false }) {
  const action = `http://${ip}/cgi-bin/SvdCGI.exe`;
  const checked = (a) => (a === acq ? 'checked="checked"' : '');
  const lines = ['<html><head>', '<title>SORVEDALE Control Page for Web Clients</title>'];
  if (acq === 2 && refresh !== 0) {
    lines.push(`<meta http-equiv="refresh" content="${refresh}; url=${action}` +
      `?cmdid=${cmdid}&amp;channel=${channel}&amp;acq=${acq}&amp;refresh=${refresh}">`);
  }
  lines.push('</head><body>',
    `<form name="SORVEDALEForm" id="SORVEDALEForm" method="get" action="${action}">`,
    `ClientAddr: ${addr} Last command: ${htmlEscape(queryText(query))}<br />`,
    `<input name="cmdid" type="hidden" value="${cmdid}" />`,
    '<strong>Select Channel</strong> <br />',
    '<select id="channel" name="channel">',
    ...Channels.map((name, i) => `<option value="${i}" ${i === channel ? 'selected="selected" ' : ''}>${name}</option>`),
    '</select><br />',
    '<strong>Select acquisition action</strong><br />',
    `<input id="acq" name="acq" type="radio" value="1" ${checked(1)}>Start</input><br />`,
    `<input id="acq" name="acq" type="radio" value="2" ${checked(2)}>Update</input> Refresh [s]: ` +
      `<input id="refresh" name="refresh" value="${refresh}" /><br />`,
    `<input id="acq" name="acq" type="radio" value="0" ${checked(0)}>Stop</input><br />`,
    '<hr />', '<input type="submit" />', '<hr />');
  if (image) lines.push(`<img src="${imageURL(ip, addr, cmdid)}" alt="chromatogram" />`);
  lines.push('</form>', '</body></html>');
  return lines.map((l) => l + '\r\n').join('');
}

// The query as the library reads it: "&amp;" and "&" become blanks.
export function queryText(query) {
  return query.replaceAll('&amp;', ' ').replaceAll('&', ' ');
}

export function htmlEscape(s) {
  return s.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');
}

// Why an answer to `query` from `addr` is not a whole page of that client
// with the command counter `cmdid`, whatever the station replied; null when
// it is.
export function notCompletePage(answer, { addr, query, cmdid }) {
  if (answer.status !== 200) return `status ${answer.status}`;
  if (!/^text\/html\b/.test(answer.headers['content-type'] || '')) return `content type ${answer.headers['content-type']}`;
  const t = answer.text;
  if (answer.headers['content-length'] !== undefined && Number(answer.headers['content-length']) !== answer.body.length)
    return `Content-Length ${answer.headers['content-length']} for ${answer.body.length} bytes`;
  if (!t.startsWith('<html><head>\r\n')) return 'no page head';
  if (!t.endsWith('</form>\r\n</body></html>\r\n')) return 'page cut before its end';
  if (!t.includes(`\r\nClientAddr: ${addr} Last command: ${htmlEscape(queryText(query))}<br />\r\n`))
    return 'not the page of this client and query';
  if (!t.includes(`\r\n<input name="cmdid" type="hidden" value="${cmdid}" />\r\n`)) return 'another command counter';
  return null;
}

// As notCompletePage, and the page must also carry the channel list and the
// chromatogram of this client's command.
export function notCompleteImagePage(answer, { ip, addr, query, cmdid }) {
  const why = notCompletePage(answer, { addr, query, cmdid });
  if (why) return why;
  const t = answer.text;
  if (!t.includes('\r\n<select id="channel" name="channel">\r\n')) return `no channel list: ${firstNote(t)}`;
  if (!t.includes(`\r\n<img src="${imageURL(ip, addr, cmdid)}" alt="chromatogram" />\r\n`))
    return `not this client's chromatogram: ${firstNote(t)}`;
  return null;
}

// What a whole page shows: 'image' (channels and chromatogram), 'error' (the
// station's or the exchange's "ER " reply), 'not running', or 'other'.
export function pageKind(text) {
  if (text.includes('\r\n<select id="channel" name="channel">\r\n') && text.includes('alt="chromatogram" />\r\n'))
    return 'image';
  if (text.includes('\r\nSORVEDALE Error: ER ')) return 'error';
  if (text.includes('\r\nSORVEDALE is not running on the server. Start it first.\r\n')) return 'not running';
  return 'other';
}

// The line a page has in place of its channel list or image, for messages.
export function firstNote(text) {
  const line = text.split('\r\n').find((l) => /SORVEDALE Error|not running|!!!|<img/.test(l));
  return line || '(no note)';
}
