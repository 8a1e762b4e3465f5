<?php

declare(strict_types=1);

namespace Quorix\Web\Broker;

/**
 * The request document. Arguments travel as a list, one element per word,
 * so no value can ever become another flag.
 *
 * @param list<string> $args
 */
function encodeRequest(array $args, string $stdin, string $ip, string $actor, string $session): string
{
    if (!array_is_list($args) || $args === []) {
        throw new \InvalidArgumentException('a command needs a non-empty list of arguments');
    }
    foreach ($args as $arg) {
        if (!is_string($arg)) {
            throw new \InvalidArgumentException('every argument must be a string');
        }
    }
    $request = ['args' => $args, 'stdin' => $stdin, 'ip' => $ip, 'actor' => $actor, 'session' => $session];
    try {
        return json_encode($request, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_THROW_ON_ERROR);
    } catch (\JsonException) {
        // Form input that is not UTF-8: refuse rather than alter what was typed.
        throw new BrokerError(BrokerFailure::Unencodable, 'the request holds text that is not valid UTF-8');
    }
}
