<?php

declare(strict_types=1);

namespace Quorix\Web\Api;

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Broker\BrokerError;
use Quorix\Web\Broker\BrokerFailure;
use Quorix\Web\Broker\Envelope;

use function Quorix\Web\Broker\encodeRequest;
use function Quorix\Web\Broker\parseReply;

/** An HTTP answer of the API: its status and its JSON body. */
final class Answer
{
    public function __construct(
        public readonly int $status,
        public readonly string $body,
        /** @var array<string, string> */
        public readonly array $headers = [],
    ) {
    }

    /** A failure in the commands' own envelope form. */
    public static function failure(int $status, string $code, string $key, string $msg, array $headers = []): self
    {
        $body = json_encode(
            ['success' => false, 'errors' => ['code' => $code, 'key' => $key, 'msg' => $msg]],
            JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_HEX_TAG | JSON_HEX_AMP | JSON_INVALID_UTF8_SUBSTITUTE,
        );
        return new self($status, $body . "\n", $headers);
    }
}

/**
 * The HTTP status that fits an envelope: its error code decides, but a
 * token that is good yet not scoped for the command is forbidden, not
 * unauthenticated.
 */
function statusFor(Envelope $envelope): int
{
    if ($envelope->success) {
        return 200;
    }
    if ($envelope->error?->key === 'command_not_permitted') {
        return 403;
    }
    return match ($envelope->error?->code) {
        'unauthorized' => 401,
        'permission_denied' => 403,
        'not_found' => 404,
        'conflict' => 409,
        'validation_error' => 422,
        default => 500,
    };
}

/** The token of an "Authorization: Bearer TOKEN" header; "" without one. */
function bearerToken(?string $authorization): string
{
    if ($authorization !== null && preg_match('/^Bearer[ ]+(\S+)\s*$/i', $authorization, $m) === 1) {
        return $m[1];
    }
    return '';
}

/**
 * The flags of a request body {"args": ["--name=laptop", ...]}; an empty
 * body has none. Null when the body is of another shape.
 *
 * @return list<string>|null
 */
function argsOf(string $body): ?array
{
    if (trim($body) === '') {
        return [];
    }
    try {
        $decoded = json_decode($body, true, 8, JSON_THROW_ON_ERROR);
    } catch (\JsonException) {
        return null;
    }
    if (!is_array($decoded) || ($decoded !== [] && array_is_list($decoded))) {
        return null;
    }
    $args = $decoded['args'] ?? [];
    if (!is_array($args) || !array_is_list($args)) {
        return null;
    }
    foreach ($args as $arg) {
        if (!is_string($arg)) {
            return null;
        }
    }
    return $args;
}

/**
 * One HTTP request of the API: POST /api/v1/COMMAND/ACTION becomes exactly
 * one broker request `api exec`, whose standard input is the API request
 * and whose `ip` is the caller's address; the envelope is the body.
 */
function handle(string $method, string $path, ?string $authorization, string $body, string $remoteIp, BrokerClient $broker): Answer
{
    if ($path === '/api/v1/openapi.json') {
        return openApiDocument($method);
    }
    if (preg_match('#^/api/v1/([A-Za-z]{1,40})/([A-Za-z]{1,40})$#', $path, $m) !== 1) {
        return Answer::failure(404, 'not_found', 'unknown_endpoint', 'no such endpoint: use POST /api/v1/COMMAND/ACTION');
    }
    if ($method !== 'POST') {
        return Answer::failure(405, 'validation_error', 'method_not_allowed', 'use POST', ['Allow' => 'POST']);
    }
    $args = argsOf($body);
    if ($args === null) {
        return Answer::failure(400, 'validation_error', 'invalid_body', 'the body must be a JSON object {"args": ["--flag=value", ...]}');
    }
    $request = json_encode(
        ['token' => bearerToken($authorization), 'command' => $m[1], 'action' => $m[2], 'args' => $args, 'remote_ip' => $remoteIp],
        JSON_UNESCAPED_SLASHES,
    );
    if ($request === false) {
        return Answer::failure(400, 'validation_error', 'invalid_body', 'the arguments must be UTF-8 text');
    }
    try {
        $reply = $broker->exchange(encodeRequest(['api', 'exec'], $request, $remoteIp, '', ''));
        return new Answer(statusFor(parseReply($reply)), $reply);
    } catch (BrokerError $e) {
        if ($e->failure === BrokerFailure::Refused && $e->refusal !== null) {
            return Answer::failure(403, 'permission_denied', $e->refusal->key, $e->refusal->msg);
        }
        return Answer::failure($e->failure->httpStatus(), 'system_error', 'broker_' . $e->failure->value, $e->getMessage());
    }
}

/**
 * The OpenAPI document the program wrote from its own command table,
 * installed beside the app; no token is needed to read it.
 */
function openApiDocument(string $method, string $file = __DIR__ . '/../openapi.json'): Answer
{
    if ($method !== 'GET') {
        return Answer::failure(405, 'validation_error', 'method_not_allowed', 'use GET', ['Allow' => 'GET']);
    }
    $document = @file_get_contents($file);
    if ($document === false) {
        return Answer::failure(500, 'system_error', 'openapi_missing', 'the API description is not installed');
    }
    return new Answer(200, $document);
}
