<?php

declare(strict_types=1);

// The HTTP API's exchange with a real broker, as the api app's user: each
// outcome of a command comes back with the status that fits it. The runner
// makes the tokens: one scoped to settings.get, device.delete and
// package.create, one to device.list only.

require_once __DIR__ . '/lib.php';
require_once dirname(__DIR__) . '/lib/exchange.php';

use Quorix\Web\Broker\BrokerClient;

use function Quorix\Web\Api\handle;

[, $socket, $token, $narrow] = $argv + [null, '', '', ''];
$broker = new BrokerClient($socket, 10.0);

$call = static function (string $path, string $body = '', ?string $token = null, string $method = 'POST') use ($broker): array {
    $answer = handle($method, $path, $token === null ? null : 'Bearer ' . $token, $body, '198.51.100.4', $broker);
    $json = json_decode($answer->body, true);
    return [$answer->status, is_array($json) ? $json : null, $answer];
};
$key = static fn (?array $json): string => (string) ($json['errors']['key'] ?? '');

[$status, $json] = $call('/api/v1/settings/get', '', $token);
checkSame(200, $status, 'settings get');
checkSame(true, $json['success'] ?? null, 'settings get: the envelope is the body');

[$status, $json] = $call('/api/v1/settings/get', '', ($token[0] === 'x' ? 'y' : 'x') . substr($token, 1));
checkSame(401, $status, 'a wrong token');
[$status] = $call('/api/v1/settings/get');
checkSame(401, $status, 'no token');
[$status, $json] = $call('/api/v1/settings/get', '', $narrow);
checkSame(403, $status, 'a token without the scope');
checkSame('command_not_permitted', $key($json), 'out of scope: its key');

[$status, $json] = $call('/api/v1/device/delete', '{"args": ["--name=nowhere"]}', $token);
checkSame(404, $status, 'a device that does not exist');
checkSame('device_not_found', $key($json), 'not found: its key');

[$status] = $call('/api/v1/package/create', '{"args": ["--name=basic"]}', $token);
checkSame(200, $status, 'a package created');
[$status, $json] = $call('/api/v1/package/create', '{"args": ["--name=basic"]}', $token);
checkSame(409, $status, 'the same package again');
[$status, $json] = $call('/api/v1/package/create', '{"args": ["--name="]}', $token);
checkSame(422, $status, 'a package without a name: ' . $key($json));

// A flag that would be the broker's own stays inside its value.
[$status, $json] = $call('/api/v1/package/create', '{"args": ["--name=x --actor=root"]}', $token);
check($status === 422 || $status === 200, 'a flag inside a value is one argument: ' . $status);

foreach (
    [
        ['/api/v1/settings', '', 'POST', 404, 'unknown_endpoint'],
        ['/api/v1/settings/get/more', '', 'POST', 404, 'unknown_endpoint'],
        ['/api/v1/../settings/get', '', 'POST', 404, 'unknown_endpoint'],
        ['/api/v1/settings/get', '', 'GET', 405, 'method_not_allowed'],
        ['/api/v1/settings/get', 'not json', 'POST', 400, 'invalid_body'],
        ['/api/v1/settings/get', '["--name=x"]', 'POST', 400, 'invalid_body'],
        ['/api/v1/settings/get', '{"args": "--name=x"}', 'POST', 400, 'invalid_body'],
        ['/api/v1/settings/get', '{"args": [1]}', 'POST', 400, 'invalid_body'],
    ] as [$path, $body, $method, $want, $wantKey]
) {
    [$status, $json] = $call($path, $body, $token, $method);
    checkSame($want, $status, "$method $path $body");
    checkSame($wantKey, $key($json), "$method $path $body: the key");
}
[, , $answer] = $call('/api/v1/settings/get', '', $token, 'GET');
checkSame(['Allow' => 'POST'], $answer->headers, 'a wrong method names the right one');

// The description of the API, written by the program, needs no token.
[$status, $json] = $call('/api/v1/openapi.json', '', null, 'GET');
checkSame(200, $status, 'the OpenAPI document');
checkSame('3.1.0', $json['openapi'] ?? null, 'the OpenAPI version');
check(isset($json['paths']['/api/v1/device/create']['post']), 'device create is described');
[$status] = $call('/api/v1/openapi.json', '', $token, 'POST');
checkSame(405, $status, 'the document is only read');

$nowhere = handle('POST', '/api/v1/settings/get', 'Bearer ' . $token, '', '', new BrokerClient('/run/quorix/nowhere.sock', 2.0));
checkSame(502, $nowhere->status, 'no broker');
checkSame('broker_connect_failed', json_decode($nowhere->body, true)['errors']['key'] ?? null, 'no broker: its key');

finish();
