<?php

declare(strict_types=1);

// How replies that are not a command's envelope become errors.

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\BrokerError;
use Quorix\Web\Broker\BrokerFailure;
use function Quorix\Web\Broker\encodeRequest;
use function Quorix\Web\Broker\parseReply;

$refusal = "{\n  \"errors\": {\n    \"code\": \"permission_denied\",\n    \"key\": \"invalid_request\",\n"
    . "    \"msg\": \"the request is not valid JSON\"\n  },\n  \"success\": false\n}\n";
$failed = '{"success":false,"errors":{"code":"not_found","key":"device_not_found","msg":"no such device"}}';

$cases = [
    'empty' => ['', BrokerFailure::EmptyReply],
    'cut off' => ['{"success": true, "res', BrokerFailure::MalformedReply],
    'not an object' => ['[true]', BrokerFailure::MalformedReply],
    'no success' => ['{"results":{}}', BrokerFailure::MalformedReply],
    'failure without errors' => ['{"success":false}', BrokerFailure::MalformedReply],
    'errors without msg' => ['{"success":false,"errors":{"code":"x","key":"y"}}', BrokerFailure::MalformedReply],
    'results not lists' => ['{"success":true,"results":{"device":{"id":"1"}}}', BrokerFailure::MalformedReply],
    'refusal' => [$refusal, BrokerFailure::Refused],
    'command failure' => [$failed, null],
    'success' => ['{"success":true,"results":{"device":[{"id":"1"}]}}', null],
];
foreach ($cases as $name => [$reply, $failure]) {
    try {
        $envelope = parseReply($reply);
        checkSame($failure, null, "$name: parsed although it should fail");
    } catch (BrokerError $e) {
        checkSame($failure, $e->failure, "$name: the failure");
    }
}

checkSame('the request is not valid JSON', brokerErrorOf(fn () => parseReply($refusal), 'refusal')?->refusal?->msg, 'the refusal message');
checkSame('device_not_found', parseReply($failed)->error?->key, 'a command failure keeps its key');
checkSame([['id' => '1']], parseReply('{"success":true,"results":{"device":[{"id":"1"}]}}')->items('device'), 'the items');
checkSame([], parseReply('{"success":true}')->items('device'), 'no results');

$request = json_decode(encodeRequest(['device', 'create', '--name=a b'], "pw\n", '192.0.2.1', 'admin:x', 'tok'), true);
checkSame(
    ['args' => ['device', 'create', '--name=a b'], 'stdin' => "pw\n", 'ip' => '192.0.2.1', 'actor' => 'admin:x', 'session' => 'tok'],
    $request,
    'the request keys'
);
checkSame(
    BrokerFailure::Unencodable,
    brokerErrorOf(fn () => encodeRequest(['portal', 'login', "--account=\xff"], '', '', '', ''), 'bad utf-8')?->failure,
    'text that is not UTF-8 is refused, not altered'
);
foreach (['empty' => [], 'not a list' => ['a' => 'version'], 'not strings' => ['device', 3]] as $name => $args) {
    try {
        encodeRequest($args, '', '', '', '');
        check(false, "$name: accepted");
    } catch (\InvalidArgumentException) {
        check(true, $name);
    }
}
finish();
