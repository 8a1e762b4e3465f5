<?php

declare(strict_types=1);

namespace Quorix\Web\Broker;

/**
 * Reads the broker's reply. The refusal document is told from a command's
 * failure by its key order: the broker writes "errors" first, commands
 * write "success" first.
 */
function parseReply(string $reply): Envelope
{
    if ($reply === '') {
        throw new BrokerError(BrokerFailure::EmptyReply, 'the command printed nothing (it was stopped or failed before answering)');
    }
    try {
        $doc = json_decode($reply, true, 64, JSON_THROW_ON_ERROR);
    } catch (\JsonException) {
        $doc = null;
    }
    if (!is_array($doc) || !is_bool($doc['success'] ?? null)) {
        throw new BrokerError(BrokerFailure::MalformedReply, 'the server answered something that is not an envelope');
    }
    $error = isset($doc['errors']) && is_array($doc['errors']) ? ErrorInfo::fromArray($doc['errors']) : null;
    if (!$doc['success'] && $error === null) {
        throw new BrokerError(BrokerFailure::MalformedReply, 'the server reported a failure without an error record');
    }
    if ($error !== null && array_key_first($doc) === 'errors') {
        throw new BrokerError(BrokerFailure::Refused, $error->msg, $error);
    }
    $results = $doc['results'] ?? [];
    if (!is_array($results) || !resultsAreLists($results)) {
        throw new BrokerError(BrokerFailure::MalformedReply, 'the server answered results of the wrong shape');
    }
    return new Envelope($doc['success'], $results, $error);
}

/** @param array<mixed> $results */
function resultsAreLists(array $results): bool
{
    foreach ($results as $resource => $items) {
        if (!is_string($resource) || !is_array($items) || !array_is_list($items)) {
            return false;
        }
        foreach ($items as $item) {
            if (!is_array($item)) {
                return false;
            }
        }
    }
    return true;
}
